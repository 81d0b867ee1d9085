#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "bridge/bridge.hpp"
#include "platform/linux/asio_network.hpp"
#include "platform/linux/asio_queue.hpp"
#include "support/fake_midi.hpp"
#include "support/loopback_midi.hpp"
#include "support/model_accessibility.hpp"
#include "support/recording_sleeper.hpp"
#include "support/scripted_advertiser.hpp"

namespace soak {

// Counts log lines instead of keeping them, so that thousands of connections do not grow the
// test's own memory.
class CountingLog final : public platform::Log {
  public:
    void line(std::string_view) override { lines_.fetch_add(1, std::memory_order_relaxed); }
    std::uint64_t lines() const { return lines_.load(std::memory_order_relaxed); }

  private:
    std::atomic<std::uint64_t> lines_{0};
};

// The relay as it runs: a real Bridge on its three queues, each on its own thread, over the
// Asio network backend. The DAW is an in-memory loopback that plays every byte the agent emits
// straight back; DNS-SD is left out, since the port is known here.
class SoakAgent {
  public:
    SoakAgent();
    SoakAgent(const SoakAgent&) = delete;
    SoakAgent& operator=(const SoakAgent&) = delete;
    ~SoakAgent();

    // Starts the Bridge on the main queue; the port it listens on, or 0.
    std::uint16_t start(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Waits until the menu's tablet name is `name` (nothing: no tablet).
    bool waitForTablet(const std::optional<std::string>& name,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10));

    platform::linux_backend::AsioQueue mainQueue{"main",
                                                 platform::linux_backend::AsioQueue::Thread::own};
    platform::linux_backend::AsioQueue netQueue{"qx.velmora.net",
                                                platform::linux_backend::AsioQueue::Thread::own};
    platform::linux_backend::AsioQueue axQueue{"qx.velmora.ax",
                                               platform::linux_backend::AsioQueue::Thread::own};
    testing_support::ScriptedAdvertiser* advertiser = nullptr;
    std::unique_ptr<platform::linux_backend::AsioNetwork> network;
    testing_support::LoopbackMidi midi{testing_support::LoopbackMidi::Mode::loop};
    testing_support::FakeDefaults defaults;
    CountingLog log;
    testing_support::ModelAccessibility accessibility;
    testing_support::RecordingSleeper sleeper{accessibility};
    std::shared_ptr<bridge::Bridge> bridge;
    static constexpr const char* macName = "Soak Mac";
};

}  // namespace soak
