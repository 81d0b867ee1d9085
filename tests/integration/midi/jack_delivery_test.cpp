// Where the JACK backend hands the DAW's bytes over: on the event loop it was given, with no
// thread of its own in between, and never after the backend has gone.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "integration/common.hpp"
#include "jack_peer.hpp"
#include "jack_test_server.hpp"
#include "platform/linux/jack/jack_midi.hpp"
#include "platform/linux/queues/asio_queue.hpp"
#include "support/recording_log.hpp"

namespace {

using jack_integration::Bytes;
using jack_integration::JackPeer;
using platform::linux_backend::AsioQueue;
using platform::linux_backend::JackMidi;
using namespace std::chrono_literals;

const std::string clientName = "Brisvane Velmora";

// What the read handler saw.
struct Deliveries {
    std::mutex mutex;
    Bytes bytes;
    int calls = 0;
    int offQueue = 0;  // calls on any thread but the queue's

    std::size_t size() {
        std::lock_guard lock(mutex);
        return bytes.size();
    }
    int count() {
        std::lock_guard lock(mutex);
        return calls;
    }
};

class JackDeliveryTest : public testing::Test {
  protected:
    void SetUp() override { VELMORA_START_JACK(jack_integration::sharedServer()); }

    // The backend with its two endpoints, delivering on `queue`.
    std::unique_ptr<JackMidi> open() {
        auto midi = std::make_unique<JackMidi>(log, queue.context());
        const auto client = midi->createClient(clientName);
        EXPECT_TRUE(client);
        if (!client)
            return midi;
        EXPECT_TRUE(midi->createSource(client.value(), "QX Velmora"));
        auto read = [this](platform::MidiPacketList packets) {
            std::lock_guard lock(seen.mutex);
            ++seen.calls;
            if (!queue.runningInThisThread())
                ++seen.offQueue;
            for (const auto& packet : packets)
                seen.bytes.insert(seen.bytes.end(), packet.data.begin(), packet.data.end());
        };
        EXPECT_TRUE(midi->createDestination(client.value(), "QX Velmora", read));
        peer = std::make_unique<JackPeer>();
        EXPECT_TRUE(peer->ok());
        const auto connected = peer->connectTo(clientName);
        EXPECT_TRUE(connected) << connected.fail().reason;
        return midi;
    }

    bool waitForBytes(std::size_t count) {
        return integration::waitUntil([&] { return seen.size() >= count; }, 10s);
    }

    AsioQueue queue{"qx.velmora.net", AsioQueue::Thread::own};
    testing_support::RecordingLog log;
    Deliveries seen;
    std::unique_ptr<JackPeer> peer;  // once the server runs
};

TEST_F(JackDeliveryTest, TheDawsBytesAreHandedOverOnTheGivenEventLoopInOrder) {
    auto midi = open();
    ASSERT_FALSE(HasFailure());

    Bytes expected;
    for (std::uint8_t note = 0; note < 40; ++note) {
        const Bytes run{0x90, note, 0x7F};
        peer->sendRun(run);
        expected.insert(expected.end(), run.begin(), run.end());
    }
    ASSERT_TRUE(waitForBytes(expected.size()));
    std::lock_guard lock(seen.mutex);
    EXPECT_EQ(seen.bytes, expected);
    EXPECT_EQ(seen.offQueue, 0);
}

// The agent stops its queues before its services go; tests and tools may let the backend go
// first. Both while the DAW is sending.
class JackDeliveryEndTest : public JackDeliveryTest, public testing::WithParamInterface<bool> {};

TEST_P(JackDeliveryEndTest, TheBackendEndsWhileBytesFlowAndNothingIsDeliveredAfter) {
    const bool queueStopsFirst = GetParam();
    auto midi = open();
    ASSERT_FALSE(HasFailure());

    std::atomic<bool> sending{true};
    std::thread daw([&] {
        for (std::uint8_t value = 0; sending;
             value = static_cast<std::uint8_t>((value + 1) & 0x7F)) {
            peer->sendRun({0xB0, 0x10, value});
            std::this_thread::sleep_for(1ms);
        }
    });
    EXPECT_TRUE(waitForBytes(30));
    if (queueStopsFirst)
        queue.stop();
    midi.reset();
    const int atEnd = seen.count();
    std::this_thread::sleep_for(50ms);
    sending = false;
    daw.join();
    EXPECT_EQ(seen.count(), atEnd);
}

INSTANTIATE_TEST_SUITE_P(Order, JackDeliveryEndTest, testing::Bool(), [](const auto& param) {
    return std::string(param.param ? "QueueStopsFirst" : "BackendGoesFirst");
});

}  // namespace
