#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

#include "bridge/bridge.hpp"
#include "platform/linux/asio_network.hpp"
#include "platform/linux/asio_queue.hpp"
#include "support/fake_midi.hpp"
#include "support/model_accessibility.hpp"
#include "support/recording_log.hpp"
#include "support/recording_sleeper.hpp"
#include "support/scripted_advertiser.hpp"

namespace bench {

// The agent's relay as it runs: a real Bridge on its three queues, each with its own thread,
// over the Asio network backend and the given MIDI backend. DNS-SD is left out (the port is
// known here) and Pro Tools is an empty model, so the counter watch reports "protools" once.
class InProcessAgent {
  public:
    explicit InProcessAgent(platform::Midi& midi);
    InProcessAgent(const InProcessAgent&) = delete;
    InProcessAgent& operator=(const InProcessAgent&) = delete;
    ~InProcessAgent();

    // Starts the Bridge on the main queue and waits until it listens; the port, or 0.
    std::uint16_t start(std::chrono::milliseconds timeout = std::chrono::seconds(10));

    platform::linux_backend::AsioQueue mainQueue{"main",
                                                 platform::linux_backend::AsioQueue::Thread::own};
    platform::linux_backend::AsioQueue netQueue{"qx.velmora.net",
                                                platform::linux_backend::AsioQueue::Thread::own};
    platform::linux_backend::AsioQueue axQueue{"qx.velmora.ax",
                                               platform::linux_backend::AsioQueue::Thread::own};
    testing_support::ScriptedAdvertiser* advertiser = nullptr;
    std::unique_ptr<platform::linux_backend::AsioNetwork> network;
    testing_support::FakeDefaults defaults;
    testing_support::RecordingLog log;
    testing_support::ModelAccessibility accessibility;
    testing_support::RecordingSleeper sleeper{accessibility};
    std::shared_ptr<bridge::Bridge> bridge;
};

}  // namespace bench
