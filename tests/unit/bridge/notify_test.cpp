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

TEST_F(NotifyTest, EachChangeRunsTheCallbackOnceOnTheMainQueueInOrder) {
    std::vector<std::string> seen;
    bridge->onChange = [&] { seen.push_back(bridge->ipadName().value_or("-")); };
    auto& listener = startListening();
    (void)listener;
    seen.clear();
    auto tablet = connectTablet();  // one change: accepted
    tablet->feed(testing_support::frame(1, "One"));
    tablet->feed(testing_support::frame(1, "Two"));
    scheduler.runUntilIdle();
    // The callback reads the state when it runs, so it may see later changes.
    EXPECT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen.back(), "Two");
}

TEST_F(NotifyTest, CallbackSetAfterTheChangeButBeforeTheTaskRunsIsCalled) {
    int late = 0;
    bridge->onChange = nullptr;
    bridge->start();  // the listener is made; its state reports come later
    auto& listener = *network.listeners.back();
    netQueue.post([&listener] { listener.reportState(platform::ListenerState::ready); });
    scheduler.runUntilIdle();
    EXPECT_EQ(late, 0);

    netQueue.post([&listener] { listener.reportState(platform::ListenerState::waiting); });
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
    EXPECT_TRUE(bridge->listening());
}

}  // namespace
