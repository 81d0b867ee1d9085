#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bridge/bridge.hpp"
#include "platform/linux/files/plist_defaults.hpp"
#include "platform/linux/jack/jack_midi.hpp"
#include "platform/linux/queues/asio_queue.hpp"
#include "support/fake_network.hpp"
#include "support/model_accessibility.hpp"
#include "support/recording_log.hpp"
#include "support/recording_sleeper.hpp"

namespace jack_integration {

using Bytes = std::vector<std::uint8_t>;

// Passes everything on to the JACK backend, and counts the packet lists it hands to the relay.
class CountingMidi final : public platform::Midi {
  public:
    explicit CountingMidi(platform::Midi& inner) : inner_(inner) {}

    platform::Result<platform::MidiObjectRef> createClient(std::string_view name) override {
        return inner_.createClient(name);
    }
    platform::Result<platform::MidiObjectRef> createSource(platform::MidiObjectRef client,
                                                           std::string_view name) override {
        return inner_.createSource(client, name);
    }
    platform::Result<platform::MidiObjectRef> createDestination(
        platform::MidiObjectRef client, std::string_view name,
        platform::MidiReadHandler read) override {
        return inner_.createDestination(client, name,
                                        [this, read](platform::MidiPacketList packets) {
                                            read(packets);
                                            ++delivered;
                                        });
    }
    platform::Result<void> setUniqueId(platform::MidiObjectRef object, std::int32_t id) override {
        return inner_.setUniqueId(object, id);
    }
    platform::Result<std::int32_t> uniqueId(platform::MidiObjectRef object) override {
        return inner_.uniqueId(object);
    }
    void received(platform::MidiObjectRef source, std::span<const std::uint8_t> bytes) override {
        inner_.received(source, bytes);
    }
    void restartStream(platform::MidiObjectRef source) override { inner_.restartStream(source); }
    void dropWaiting(platform::MidiObjectRef source) override { inner_.dropWaiting(source); }
    void setProblemHandler(platform::MidiProblemHandler handler) override {
        inner_.setProblemHandler(std::move(handler));
    }
    void disposeClient(platform::MidiObjectRef client, std::function<void()> closed) override {
        inner_.disposeClient(client, std::move(closed));
    }

    std::atomic<int> delivered{0};

  private:
    platform::Midi& inner_;
};

// The agent's relay as it runs: a real Bridge on real queues over the JACK backend and a
// defaults file; the tablet is an in-memory connection.
class JackAgent {
  public:
    explicit JackAgent(const std::string& defaultsPath);
    JackAgent(const JackAgent&) = delete;
    JackAgent& operator=(const JackAgent&) = delete;
    ~JackAgent();

    // Bridge::start() on the main queue, as the launch handler does.
    void start();
    // Brings the listener to ready and connects one tablet.
    void connectTablet();
    // The tablet sends one midi frame.
    void sendFromTablet(const Bytes& payload);
    // Waits until the tablet has got at least `count` MIDI bytes, or the timeout; returns the
    // payloads of the midi frames so far and forgets them.
    std::vector<Bytes> takeTabletMidi(std::size_t count, std::chrono::milliseconds timeout);
    // Waits until the menu's MIDI problem is `expected`.
    bool waitForProblem(const std::optional<std::string>& expected,
                        std::chrono::milliseconds timeout);
    std::vector<std::string> logLines() const { return log.lines(); }
    // Waits until `count` packet lists from the DAW have reached the relay and the network
    // queue has done what they asked of it.
    bool waitForDeliveries(int count, std::chrono::milliseconds timeout);

    platform::linux_backend::AsioQueue mainQueue{"main",
                                                 platform::linux_backend::AsioQueue::Thread::own};
    platform::linux_backend::AsioQueue netQueue{"qx.velmora.net",
                                                platform::linux_backend::AsioQueue::Thread::own};
    platform::linux_backend::AsioQueue axQueue{"qx.velmora.ax",
                                               platform::linux_backend::AsioQueue::Thread::own};
    testing_support::FakeNetwork network;
    testing_support::RecordingLog log;
    testing_support::ModelAccessibility accessibility;
    testing_support::RecordingSleeper sleeper{accessibility};
    platform::linux_backend::PlistDefaults defaults;
    platform::linux_backend::JackMidi jack;
    CountingMidi midi{jack};
    std::shared_ptr<testing_support::FakeConnection> tablet;
    std::shared_ptr<bridge::Bridge> bridge;

  private:
    std::size_t taken_ = 0;  // midi frames already handed out
};

// Runs `task` on `queue` and waits for it.
void runOn(platform::Queue& queue, const std::function<void()>& task);

Bytes joined(const std::vector<Bytes>& runs);

}  // namespace jack_integration
