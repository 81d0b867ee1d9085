// A Pro Tools that takes half a second over each command holds up the accessibility queue only:
// meanwhile a second tablet is greeted and its MIDI reaches the DAW.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "support/asio_agent.hpp"
#include "support/loopback_midi.hpp"
#include "support/pro_tools_model.hpp"
#include "support/recording_log.hpp"
#include "tablet_socket.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using integration::TabletSocket;

long long millisecondsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

TEST(SlowProTools, NeverDelaysTheRelay) {
    testing_support::LoopbackMidi midi(testing_support::LoopbackMidi::Mode::sink);
    testing_support::RecordingLog log;
    testing_support::AsioAgent agent(midi, log, "Slow Mac");
    auto proTools = testing_support::addProTools(agent.accessibility);
    std::atomic<int> presses{0};
    proTools.loopRecord->onPress = [&presses](testing_support::ModelElement&) {
        ++presses;
        std::this_thread::sleep_for(500ms);
    };
    const std::uint16_t port = agent.start();
    ASSERT_NE(port, 0);
    const int socketsBefore = integration::openSockets();

    auto first = TabletSocket::connect(port);
    ASSERT_TRUE(first);
    ASSERT_EQ(first->readFrame()->type, 1);
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(first->sendFrame(3, "looprecord"));
    // Let the first command reach Pro Tools before the second tablet comes.
    const auto sent = Clock::now();
    while (presses == 0 && millisecondsSince(sent) < 5000)
        std::this_thread::sleep_for(1ms);

    const auto start = Clock::now();
    auto second = TabletSocket::connect(port);
    ASSERT_TRUE(second);
    const auto hello = second->readFrame(10s);
    ASSERT_TRUE(hello && hello->type == 1);
    const long long greeted = millisecondsSince(start);
    ASSERT_TRUE(second->sendFrame(0, "\x90\x40\x7f"));
    while (midi.messagesToDaw() == 0 && millisecondsSince(start) < 10000)
        std::this_thread::sleep_for(1ms);
    const long long midiIn = millisecondsSince(start);
    ASSERT_EQ(midi.messagesToDaw(), 1u);

    // The commands were still under way: their replies come to the tablet that is current now.
    int replies = 0;
    while (replies < 3) {
        const auto frame = second->readFrame(10s);
        ASSERT_TRUE(frame) << "only " << replies << " replies";
        if (frame->type == 4 && frame->payload.rfind("looprecord:", 0) == 0)
            ++replies;
    }
    const long long replied = millisecondsSince(start);
    std::printf(
        "while Pro Tools took 3 x 500 ms: greeted after %lld ms, MIDI in after %lld ms, "
        "last reply after %lld ms\n",
        greeted, midiIn, replied);

    // Both tablets leave, and the agent closes its ends too, before the queues stop: a read
    // still pending then would keep its connection for good.
    first.reset();
    second.reset();
    EXPECT_TRUE(agent.waitForTablet(std::nullopt));
    for (int i = 0; i < 500 && integration::openSockets() > socketsBefore; ++i)
        std::this_thread::sleep_for(10ms);
}

}  // namespace
