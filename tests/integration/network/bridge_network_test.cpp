#include <gtest/gtest.h>

#include <avahi-common/error.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <random>
#include <thread>

#include "bridge_over_asio.hpp"
#include "platform/linux/avahi/avahi_error.hpp"
#include "tablet_socket.hpp"

namespace {

using namespace std::chrono_literals;
using bridge::VisibleState;
using integration::Advertising;
using integration::BridgeOverAsio;
using integration::named;
using integration::ReceivedFrame;
using integration::TabletSocket;
using integration::uniqueName;

// Waits until what the agent has been told so far is done: the network queue's work, then the
// notifications it posted to the main queue. Twice, for work that posts more work.
void settle(BridgeOverAsio& agent) {
    for (int round = 0; round < 2; ++round) {
        integration::runOn(agent.netQueue, [] { return 0; });
        integration::runOn(agent.mainQueue, [] { return 0; });
    }
}

// A tablet that has connected and read its greeting.
std::unique_ptr<TabletSocket> greetedTablet(BridgeOverAsio& agent) {
    auto tablet = TabletSocket::connect(agent.port());
    EXPECT_TRUE(tablet);
    if (!tablet)
        return nullptr;
    auto hello = tablet->readFrame();
    EXPECT_EQ(hello, (ReceivedFrame{1, agent.macName})) << "hello with macName comes first";
    return tablet;
}

class BridgeNetworkTest : public ::testing::Test {
  protected:
    void SetUp() override { agent.start(); }

    BridgeOverAsio agent{uniqueName("bridge"), Advertising::scripted};
};

TEST_F(BridgeNetworkTest, SecondTabletReplacesTheFirst) {
    ASSERT_TRUE(agent.waitUntilListening());
    auto first = greetedTablet(agent);
    ASSERT_TRUE(first);
    first->sendFrame(1, "First iPad");
    ASSERT_TRUE(agent.waitUntil(named("First iPad")));

    auto second = TabletSocket::connect(agent.port());
    ASSERT_TRUE(second);
    EXPECT_EQ(second->readFrame(), (ReceivedFrame{1, agent.macName}));
    ASSERT_TRUE(agent.waitUntil(named("iPad")));

    // The first one is told, then let go.
    EXPECT_EQ(first->readFrame(), (ReceivedFrame{2, agent.macName}));
    EXPECT_TRUE(first->waitClosed());
    EXPECT_FALSE(first->wasReset());

    // Its end changes nothing: the second tablet is still the current one.
    settle(agent);
    EXPECT_EQ(agent.bridge->visibleState().ipadName, "iPad");
    second->sendFrame(1, "Second iPad");
    EXPECT_TRUE(agent.waitUntil(named("Second iPad")));
    second.reset();
    EXPECT_TRUE(agent.waitUntil(named(std::nullopt)));
}

TEST_F(BridgeNetworkTest, CurrentTabletLeavingClearsTheStateWithOneNotification) {
    ASSERT_TRUE(agent.waitUntilListening());
    auto tablet = greetedTablet(agent);
    ASSERT_TRUE(tablet);
    tablet->sendFrame(1, "Leaving");
    ASSERT_TRUE(agent.waitUntil(named("Leaving")));
    settle(agent);
    const int before = agent.changes();

    tablet.reset();
    ASSERT_TRUE(agent.waitUntil(named(std::nullopt)));
    settle(agent);
    EXPECT_EQ(agent.changes(), before + 1);
}

TEST_F(BridgeNetworkTest, TabletThatHalfClosesAfterOneFrameGetsItHandledAndIsClosed) {
    ASSERT_TRUE(agent.waitUntilListening());
    auto tablet = greetedTablet(agent);
    ASSERT_TRUE(tablet);
    tablet->sendFrame(1, "Half");
    tablet->shutdownSend();
    EXPECT_TRUE(tablet->waitClosed());
    EXPECT_TRUE(agent.waitUntil(named(std::nullopt)));
    auto lines = agent.log.lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "iPad connected: Half"), lines.end());
}

TEST_F(BridgeNetworkTest, MidiFromTheTabletReachesTheDaw) {
    ASSERT_TRUE(agent.waitUntilListening());
    auto tablet = greetedTablet(agent);
    ASSERT_TRUE(tablet);
    // Split across segments and glued to the next frame: the reads are exact all the same.
    tablet->send({0x00, 0x00});
    std::this_thread::sleep_for(20ms);
    tablet->send({0x03, 0x90, 0x3C});
    std::this_thread::sleep_for(20ms);
    tablet->send({0x7F, 0x01, 0x00, 0x03, 'A', 'B', 'C'});
    ASSERT_TRUE(agent.waitUntil(named("ABC")));
    const auto emitted = integration::runOn(agent.netQueue, [this] { return agent.midi.emitted; });
    ASSERT_EQ(emitted.size(), 1u);
    EXPECT_EQ(emitted[0].second, (std::vector<std::uint8_t>{0x90, 0x3C, 0x7F}));
}

TEST(BridgeListenerRebuildTest, FailedListenerIsRebuiltTwoSecondsLaterAndReachesReady) {
    BridgeOverAsio agent{uniqueName("rebuild"), Advertising::scripted};
    agent.scripted->failNext(platform::linux_backend::avahiError(AVAHI_ERR_NO_DAEMON));
    const auto started = std::chrono::steady_clock::now();
    agent.start();
    ASSERT_TRUE(agent.waitUntil(
        [](const VisibleState& state) { return state.lastError == "Avahi: Daemon not running"; }));
    EXPECT_FALSE(agent.bridge->visibleState().listening);
    const std::uint16_t failedPort = agent.port();

    ASSERT_TRUE(agent.waitUntilListening());
    const auto rebuilt = std::chrono::steady_clock::now() - started;
    EXPECT_GE(rebuilt, 1900ms) << "the rebuild waits 2.0 s";
    EXPECT_EQ(agent.bridge->visibleState().lastError, std::nullopt);
    EXPECT_EQ(agent.scripted->advertised().size(), 2u);
    EXPECT_EQ(agent.scripted->live(), 1) << "the failed listener's advertisement is gone";

    EXPECT_FALSE(TabletSocket::connect(failedPort)) << "the failed listener no longer listens";
    auto tablet = greetedTablet(agent);
    EXPECT_TRUE(tablet) << "the rebuilt listener takes tablets";
}

TEST_F(BridgeNetworkTest, ReplacedTabletThatKeepsSendingCannotTakeBackCurrent) {
    ASSERT_TRUE(agent.waitUntilListening());
    auto first = greetedTablet(agent);
    ASSERT_TRUE(first);
    std::atomic<bool> stop{false};
    std::thread chatter([&] {
        const auto hello = integration::frameBytes(1, "Old iPad");
        const auto midi = integration::frameBytes(0, std::string("\x90\x3c\x7f"));
        while (!stop && first->send(hello) && first->send(midi)) {
        }
    });
    ASSERT_TRUE(agent.waitUntil(named("Old iPad")));

    auto second = TabletSocket::connect(agent.port());
    ASSERT_TRUE(second);
    EXPECT_EQ(second->readFrame(), (ReceivedFrame{1, agent.macName}));
    const bool firstClosed = first->waitClosed(10s);
    stop = true;
    ::shutdown(first->fd(), SHUT_RDWR);
    chatter.join();
    EXPECT_TRUE(firstClosed);
    const auto& seen = first->framesSeenWhileWaiting();
    EXPECT_NE(std::find(seen.begin(), seen.end(), ReceivedFrame{2, agent.macName}), seen.end())
        << "the replaced frame reached the first tablet although it was still sending";

    // The first tablet is gone; the second is current and announces itself.
    settle(agent);
    EXPECT_NE(agent.bridge->visibleState().ipadName, std::nullopt)
        << "the old tablet's end cleared the state";
    second->sendFrame(1, "New iPad");
    ASSERT_TRUE(agent.waitUntil(named("New iPad")));
    settle(agent);
    EXPECT_EQ(agent.bridge->visibleState().ipadName, "New iPad");
    second.reset();
    EXPECT_TRUE(agent.waitUntil(named(std::nullopt)));
}

TEST_F(BridgeNetworkTest, HundredsOfBadConnectionsLeaveNoDescriptorOrStateBehind) {
    ASSERT_TRUE(agent.waitUntilListening());
    // Let the queues and the listener settle before counting descriptors.
    settle(agent);
    const int before = integration::openSockets();
    std::mt19937 random(7);
    for (int i = 0; i < 300; ++i) {
        auto tablet = TabletSocket::connect(agent.port());
        ASSERT_TRUE(tablet) << i;
        switch (i % 5) {
            case 0:  // connect and vanish
                break;
            case 1: {  // garbage, then gone
                std::vector<std::uint8_t> garbage(1 + random() % 200);
                for (auto& byte : garbage)
                    byte = static_cast<std::uint8_t>(random());
                tablet->send(garbage);
                break;
            }
            case 2:  // stops in the middle of a header, with a reset
                tablet->send({0x03, 0x00});
                tablet->abort();
                break;
            case 3:  // a header that promises more than ever comes
                tablet->send({0x00, 0xFF, 0xFF, 0x90});
                tablet->shutdownSend();
                break;
            default:  // a proper frame, then a half-close
                tablet->sendFrame(1, "Tablet " + std::to_string(i));
                tablet->shutdownSend();
                break;
        }
    }
    EXPECT_TRUE(agent.waitUntil(named(std::nullopt), 10s)) << "a dead tablet is still listed";
    // Closed connections linger for at most two seconds to drain.
    int after = integration::openSockets();
    for (int wait = 0; wait < 100 && after > before; ++wait) {
        std::this_thread::sleep_for(50ms);
        after = integration::openSockets();
    }
    EXPECT_LE(after, before) << "sockets left open";
    EXPECT_TRUE(agent.bridge->visibleState().listening);
    auto last = greetedTablet(agent);
    EXPECT_TRUE(last) << "the agent still takes tablets";
}

}  // namespace
