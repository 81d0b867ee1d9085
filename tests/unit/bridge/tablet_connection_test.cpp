#include <gtest/gtest.h>

#include <system_error>

#include "support/bridge_fixture.hpp"

namespace {

using platform::ListenerState;
using testing_support::frame;

const std::error_code addressInUse = std::make_error_code(std::errc::address_in_use);

class TabletConnectionTest : public testing_support::BridgeFixture {};

TEST_F(TabletConnectionTest, ListenerAdvertisesTheMacNameAndServiceType) {
    auto& listener = startListening();
    ASSERT_EQ(network.adverts.size(), 1u);
    EXPECT_EQ(network.adverts[0].name, "Studio Mac");
    EXPECT_EQ(network.adverts[0].type, "_qxvelmora._tcp");
    EXPECT_TRUE(listener.started());
    EXPECT_EQ(bridge->visibleState(), (bridge::VisibleState{std::nullopt, true, std::nullopt}));
}

TEST_F(TabletConnectionTest, ListenerThatCannotBeCreatedSaysNetworkUnavailableAndIsNotRetried) {
    network.failCreation = true;
    bridge->start();
    scheduler.runUntilIdle();
    EXPECT_EQ(bridge->visibleState().lastError, "Network unavailable");
    EXPECT_FALSE(bridge->visibleState().listening);
    EXPECT_EQ(changes, 1);
    scheduler.advance(std::chrono::seconds(10));
    EXPECT_EQ(network.adverts.size(), 1u);
}

TEST_F(TabletConnectionTest, FailedListenerIsRebuiltEveryTwoSecondsUntilReady) {
    auto& first = startListening();
    const int before = changes;
    netQueue.post([&] { first.reportState(ListenerState::failed, addressInUse); });
    scheduler.runUntilIdle();
    // The menu gets the error in the platform's words.
    EXPECT_EQ(bridge->visibleState(),
              (bridge::VisibleState{std::nullopt, false, std::string("Address already in use")}));
    EXPECT_EQ(changes, before + 1);

    scheduler.advance(std::chrono::milliseconds(1999));
    EXPECT_EQ(network.listeners.size(), 1u);
    scheduler.advance(std::chrono::milliseconds(1));
    ASSERT_EQ(network.listeners.size(), 2u);
    EXPECT_TRUE(first.cancelled());
    EXPECT_TRUE(network.listeners[1]->started());

    auto second = network.listeners[1];
    netQueue.post([second] {
        second->reportState(ListenerState::failed,
                            std::make_error_code(std::errc::address_not_available));
    });
    scheduler.runUntilIdle();
    scheduler.advance(std::chrono::seconds(2));
    ASSERT_EQ(network.listeners.size(), 3u);
    EXPECT_EQ(bridge->visibleState().lastError, "Cannot assign requested address");

    auto third = network.listeners[2];
    netQueue.post([third] { third->reportState(ListenerState::ready); });
    scheduler.runUntilIdle();
    EXPECT_EQ(bridge->visibleState(), (bridge::VisibleState{std::nullopt, true, std::nullopt}));
}

// The retry holds the Bridge weakly, as every callback does: once it has gone, nothing is
// rebuilt.
TEST_F(TabletConnectionTest, ListenerRetryDoesNothingOnceTheBridgeHasGone) {
    auto& first = startListening();
    netQueue.post([&] { first.reportState(ListenerState::failed, addressInUse); });
    scheduler.runUntilIdle();
    bridge.reset();
    scheduler.advance(std::chrono::seconds(3));
    EXPECT_EQ(network.listeners.size(), 1u);
}

TEST_F(TabletConnectionTest, CancelledListenerOnlyNotifies) {
    auto& listener = startListening();
    const int before = changes;
    netQueue.post([&listener] { listener.reportState(ListenerState::cancelled, addressInUse); });
    scheduler.runUntilIdle();
    EXPECT_EQ(changes, before + 1);
    EXPECT_EQ(bridge->visibleState(), (bridge::VisibleState{std::nullopt, true, std::nullopt}));
}

TEST_F(TabletConnectionTest, NewTabletIsGreetedFirstWithHelloAndListedAsIPad) {
    startListening();
    const int before = changes;
    auto tablet = connectTablet();
    EXPECT_TRUE(tablet->started());
    ASSERT_FALSE(tablet->sentFrames().empty());
    EXPECT_EQ(tablet->sentFrames()[0].type, 1);
    EXPECT_EQ(tablet->sentFrames()[0].text(), "Studio Mac");
    EXPECT_EQ(bridge->visibleState().ipadName, "iPad");
    EXPECT_EQ(changes, before + 1);
    EXPECT_TRUE(tablet->readPending());
}

TEST_F(TabletConnectionTest, NewerTabletReplacesTheConnectedOne) {
    startListening();
    auto first = connectTablet();
    first->feed(frame(1, "First"));
    scheduler.runUntilIdle();
    auto second = connectTablet();

    const auto firstFrames = first->sentFrames();
    ASSERT_EQ(firstFrames.size(), 2u);
    EXPECT_EQ(firstFrames[1].type, 2);
    EXPECT_EQ(firstFrames[1].text(), "Studio Mac");
    EXPECT_EQ(first->completionsRun(), 1);
    EXPECT_TRUE(first->cancelled()) << "closed once the replaced frame was processed";

    ASSERT_EQ(second->sentFrames().size(), 1u);
    EXPECT_EQ(second->sentFrames()[0].type, 1);
    EXPECT_EQ(bridge->visibleState().ipadName, "iPad")
        << "the old connection's end changed nothing";
    EXPECT_FALSE(second->cancelled());

    // The replaced tablet can no longer reach the bridge.
    second->feed(frame(1, "Second"));
    scheduler.runUntilIdle();
    EXPECT_EQ(bridge->visibleState().ipadName, "Second");
}

TEST_F(TabletConnectionTest, CurrentTabletLeavingClearsTheStateWithOneNotification) {
    startListening();
    auto tablet = connectTablet();
    const int before = changes;
    tablet->finishSending();
    scheduler.runUntilIdle();
    EXPECT_EQ(bridge->visibleState().ipadName, std::nullopt);
    EXPECT_EQ(changes, before + 1);

    // A later connection works as the first did.
    auto next = connectTablet();
    EXPECT_EQ(bridge->visibleState().ipadName, "iPad");
    EXPECT_EQ(next->sentFrames().size(), 1u);
}

TEST_F(TabletConnectionTest, FailedCurrentConnectionClearsTheState) {
    startListening();
    auto tablet = connectTablet();
    tablet->reportState(platform::ConnectionState::failed,
                        std::make_error_code(std::errc::connection_reset));
    scheduler.runUntilIdle();
    EXPECT_EQ(bridge->visibleState().ipadName, std::nullopt);
}

TEST_F(TabletConnectionTest, NoTabletMeansNoFramesForMidi) {
    startListening();
    midi.sendToDestination({{0x90, 0x3C, 0x7F}});
    scheduler.runUntilIdle();
    auto tablet = connectTablet();
    EXPECT_EQ(tablet->sentFrames().size(), 1u) << "only hello; earlier MIDI was dropped";
}

}  // namespace
