#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "bridge/bridge.hpp"
#include "platform/linux/net/asio_network.hpp"
#include "platform/linux/queues/asio_queue.hpp"
#include "support/fake_midi.hpp"
#include "support/model_accessibility.hpp"
#include "support/recording_sleeper.hpp"
#include "support/scripted_advertiser.hpp"

namespace testing_support {

// The agent's relay as it runs: a real Bridge on its three queues, each on its own thread, over
// the Asio network backend and the given MIDI backend and log. DNS-SD is left out (the port is
// known here) and Pro Tools is an empty model, so the counter watch reports "protools" once.
class AsioAgent {
  public:
    AsioAgent(platform::Midi& midi, platform::Log& log, const std::string& macName,
              platform::linux_backend::ConnectionLimits limits = {});
    AsioAgent(const AsioAgent&) = delete;
    AsioAgent& operator=(const AsioAgent&) = delete;
    ~AsioAgent();

    // Starts the Bridge on the main queue and waits until it listens; the port, or 0.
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
    ScriptedAdvertiser* advertiser = nullptr;
    std::unique_ptr<platform::linux_backend::AsioNetwork> network;
    FakeDefaults defaults;
    ModelAccessibility accessibility;
    RecordingSleeper sleeper{accessibility};
    std::shared_ptr<bridge::Bridge> bridge;
};

}  // namespace testing_support
