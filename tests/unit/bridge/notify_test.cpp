#include <gtest/gtest.h>

#include "support/bridge_fixture.hpp"

namespace {

class NotifyTest : public testing_support::BridgeFixture {};

TEST_F(NotifyTest, FreshBridgeHasStartedNothing) {
    EXPECT_EQ(bridge->visibleState(), bridge::VisibleState{});
    EXPECT_TRUE(network.adverts.empty());
    EXPECT_TRUE(midi.clientName.empty());
    EXPECT_EQ(scheduler.pending(), 0u);
}

TEST_F(NotifyTest, ChangesWaitingForTheSameRunShareItAndItShowsTheLatest) {
    std::vector<std::string> seen;
    bridge->onChange = [&] {
        EXPECT_TRUE(mainQueue.isCurrent());
        seen.push_back(bridge->visibleState().ipadName.value_or("-"));
    };
    startListening();
    auto tablet = connectTablet();
    seen.clear();
    // The main thread is busy (an alert) while the tablet renames itself many times.
    mainQueue.pause();
    for (int i = 0; i < 1000; ++i)
        tablet->feed(testing_support::frame(1, "Name " + std::to_string(i)));
    scheduler.runUntilIdle();
    EXPECT_EQ(mainQueue.pending(), 1u) << "one rebuild waits, however many changes";
    mainQueue.resume();
    scheduler.runUntilIdle();
    EXPECT_EQ(seen, std::vector<std::string>{"Name 999"});
}

TEST_F(NotifyTest, AChangeWhileTheCallbackRunsGetsARunOfItsOwn) {
    auto& listener = startListening();
    int runs = 0;
    bridge->onChange = [&] {
        ++runs;
        if (runs == 1) {
            // The network queue changes the state while the main thread is reading it.
            netQueue.post(
                [&listener] { listener.reportState(platform::ListenerState::cancelled); });
        }
    };
    netQueue.post([&listener] { listener.reportState(platform::ListenerState::cancelled); });
    scheduler.runUntilIdle();
    EXPECT_EQ(runs, 2);
}

TEST_F(NotifyTest, CallbackSetAfterTheChangeButBeforeTheTaskRunsIsCalled) {
    int late = 0;
    bridge->onChange = nullptr;
    bridge->start();  // the listener is made; its state reports come later
    auto& listener = *network.listeners.back();
    netQueue.post([&listener] { listener.reportState(platform::ListenerState::ready); });
    scheduler.runUntilIdle();
    EXPECT_EQ(late, 0);

    netQueue.post([&listener] { listener.reportState(platform::ListenerState::cancelled); });
    // Run only the network task; the notification is then queued on the main queue.
    ASSERT_TRUE(scheduler.runOne());
    ASSERT_EQ(scheduler.pending(), 1u);
    bridge->onChange = [&] { ++late; };
    scheduler.runUntilIdle();
    EXPECT_EQ(late, 1);
}

TEST_F(NotifyTest, WithoutACallbackNotificationsDoNothing) {
    bridge->onChange = nullptr;
    startListening();
    connectTablet();
    EXPECT_EQ(changes, 0);
    EXPECT_TRUE(bridge->visibleState().listening);
}

}  // namespace
