#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "bridge/bridge.hpp"
#include "event_recorder.hpp"
#include "platform/linux/net/asio_network.hpp"
#include "platform/linux/queues/asio_queue.hpp"
#include "support/fake_midi.hpp"
#include "support/model_accessibility.hpp"
#include "support/recording_log.hpp"
#include "support/recording_sleeper.hpp"
#include "support/scripted_advertiser.hpp"

namespace integration {

// Passes advertisements on and remembers the ports, which tests need to reach the listener.
class PortRecordingAdvertiser final : public platform::linux_backend::ServiceAdvertiser {
  public:
    explicit PortRecordingAdvertiser(std::unique_ptr<ServiceAdvertiser> inner)
        : inner_(std::move(inner)) {}

    std::unique_ptr<platform::linux_backend::Advertisement> advertise(
        const platform::ServiceAdvert& service, std::uint16_t port, StateHandler handler) override {
        {
            std::lock_guard lock(mutex_);
            ports_.push_back(port);
        }
        return inner_->advertise(service, port, std::move(handler));
    }

    std::vector<std::uint16_t> ports() const {
        std::lock_guard lock(mutex_);
        return ports_;
    }

  private:
    std::unique_ptr<ServiceAdvertiser> inner_;
    mutable std::mutex mutex_;
    std::vector<std::uint16_t> ports_;
};

enum class Advertising { scripted, avahi };

// A real Bridge on real queues and the Asio network backend; MIDI, defaults, log and Pro Tools
// are the in-memory doubles.
class BridgeOverAsio {
  public:
    BridgeOverAsio(std::string macName, Advertising advertising);
    ~BridgeOverAsio();

    // Starts the Bridge on the main queue, as the launch handler does.
    void start();

    // Waits until the menu's view of the bridge satisfies `test`.
    bool waitUntil(const std::function<bool(const bridge::VisibleState&)>& test,
                   std::chrono::milliseconds timeout = std::chrono::seconds(5));
    bool waitUntilListening(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // The port of the newest listener.
    std::uint16_t port() const;
    int changes() const { return notifications.count("change"); }

    platform::linux_backend::AsioQueue mainQueue{"main",
                                                 platform::linux_backend::AsioQueue::Thread::own};
    platform::linux_backend::AsioQueue netQueue{"qx.velmora.net",
                                                platform::linux_backend::AsioQueue::Thread::own};
    platform::linux_backend::AsioQueue axQueue{"qx.velmora.ax",
                                               platform::linux_backend::AsioQueue::Thread::own};
    testing_support::ScriptedAdvertiser* scripted = nullptr;  // with Advertising::scripted
    PortRecordingAdvertiser* advertiser = nullptr;
    std::unique_ptr<platform::linux_backend::AsioNetwork> network;
    testing_support::FakeMidi midi;
    testing_support::FakeDefaults defaults;
    testing_support::RecordingLog log;
    testing_support::ModelAccessibility accessibility;
    testing_support::RecordingSleeper sleeper{accessibility};
    EventRecorder notifications;
    std::string macName;
    std::shared_ptr<bridge::Bridge> bridge;
};

// A name for a test's tablet or computer that no other test process uses at the same time.
std::string uniqueName(const std::string& tag);

// For BridgeOverAsio::waitUntil: the tablet the menu shows is `name` (nothing: no tablet).
inline auto named(std::optional<std::string> name) {
    return [name](const bridge::VisibleState& state) { return state.ipadName == name; };
}

}  // namespace integration
