// A Pro Tools that is busy with a command holds up the accessibility queue only: meanwhile a
// second tablet is greeted and its MIDI reaches the DAW.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "integration/common.hpp"
#include "support/asio_agent.hpp"
#include "support/gate.hpp"
#include "support/loopback_midi.hpp"
#include "support/pro_tools_model.hpp"
#include "support/recording_log.hpp"
#include "tablet_socket.hpp"

namespace {

using namespace std::chrono_literals;
using integration::TabletSocket;

using integration::waitUntil;

TEST(SlowProTools, NeverDelaysTheRelay) {
    testing_support::LoopbackMidi midi(testing_support::LoopbackMidi::Mode::sink);
    testing_support::RecordingLog log;
    // Declared before the agent, so that they outlive its accessibility thread.
    auto release = std::make_shared<testing_support::Gate>();
    std::atomic<int> presses{0};
    std::atomic<int> held{0};  // presses under way now
    testing_support::AsioAgent agent(midi, log, "Slow Mac");
    testing_support::OpenOnExit released(*release);
    auto proTools = testing_support::addProTools(agent.accessibility);
    // Every press is held until the test lets Pro Tools go.
    proTools.loopRecord->onPress = [release, &presses, &held](testing_support::ModelElement&) {
        ++held;
        ++presses;
        release->wait();
        --held;
    };
    const std::uint16_t port = agent.start();
    ASSERT_NE(port, 0);
    const int socketsBefore = integration::openSockets();

    auto first = TabletSocket::connect(port);
    ASSERT_TRUE(first);
    ASSERT_EQ(first->readFrame()->type, 1);
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(first->sendFrame(3, "looprecord"));
    ASSERT_TRUE(waitUntil([&] { return presses > 0; }, 10s))
        << "the first command never reached Pro Tools";

    // While the first press is held: the second tablet is greeted and its MIDI relayed.
    auto second = TabletSocket::connect(port);
    ASSERT_TRUE(second);
    const auto hello = second->readFrame(10s);
    ASSERT_TRUE(hello && hello->type == 1);
    ASSERT_TRUE(second->sendFrame(0, "\x90\x40\x7f"));
    ASSERT_TRUE(waitUntil([&] { return midi.messagesToDaw() > 0; }, 10s))
        << "the MIDI never reached the DAW";
    EXPECT_EQ(held.load(), 1) << "the relay waited for the press";
    EXPECT_EQ(presses.load(), 1) << "the presses went on meanwhile";
    EXPECT_EQ(midi.messagesToDaw(), 1u);
    release->open();

    // The commands were still under way: their replies come to the tablet that is current now.
    int replies = 0;
    while (replies < 3) {
        const auto frame = second->readFrame(10s);
        ASSERT_TRUE(frame) << "only " << replies << " replies";
        if (frame->type == 4 && frame->payload.rfind("looprecord:", 0) == 0)
            ++replies;
    }

    // Both tablets leave, and the agent closes its ends too, before the queues stop: a read
    // still pending then would keep its connection for good.
    first.reset();
    second.reset();
    EXPECT_TRUE(agent.waitForTablet(std::nullopt));
    EXPECT_TRUE(waitUntil([&] { return integration::openSockets() <= socketsBefore; }, 10s))
        << integration::openSockets() << " sockets open, " << socketsBefore << " before";
}

}  // namespace
