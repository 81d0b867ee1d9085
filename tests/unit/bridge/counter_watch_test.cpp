#include <gtest/gtest.h>

#include "support/bridge_fixture.hpp"
#include "support/pro_tools_model.hpp"

namespace {

using namespace std::chrono_literals;

class CounterWatchTest : public testing_support::BridgeFixture {
  protected:
    void SetUp() override {
        proTools = testing_support::addProTools(accessibility);
        startListening();
    }

    // The status texts a tablet was sent (its hello is not one).
    static std::vector<std::string> statuses(const testing_support::FakeConnection& tablet) {
        std::vector<std::string> out;
        for (const auto& frame : tablet.sentFrames()) {
            if (frame.type == 4)
                out.push_back(frame.text());
        }
        return out;
    }

    // The user picks a mode in Pro Tools' own menu.
    void switchByHand(const std::string& key) {
        auto& entry = *proTools.modes.at(key);
        entry.onPress(entry);
    }

    testing_support::ProToolsModel proTools;
};

TEST_F(CounterWatchTest, FirstReportHalfASecondAfterConnectingThenOnlyChanges) {
    auto tablet = connectTablet();
    scheduler.advance(499ms);
    EXPECT_TRUE(statuses(*tablet).empty());
    scheduler.advance(1ms);
    EXPECT_EQ(statuses(*tablet), std::vector<std::string>{"counter:bars"});

    scheduler.advance(10s);
    EXPECT_EQ(statuses(*tablet).size(), 1u) << "nothing while unchanged";

    // Switched by hand in Pro Tools: reported at the next tick, within two seconds.
    switchByHand("timecode");
    scheduler.advance(2s);
    EXPECT_EQ(statuses(*tablet), (std::vector<std::string>{"counter:bars", "counter:timecode"}));
}

TEST_F(CounterWatchTest, ReadingsComeEveryTwoSecondsAfterTheFirst) {
    auto tablet = connectTablet();
    scheduler.advance(1s);
    switchByHand("feet");
    scheduler.advance(1499ms);  // 2.499 s after connecting
    EXPECT_EQ(statuses(*tablet).size(), 1u);
    scheduler.advance(1ms);
    EXPECT_EQ(statuses(*tablet).back(), "counter:feet");
    switchByHand("samples");
    scheduler.advance(1999ms);
    EXPECT_EQ(statuses(*tablet).size(), 2u);
    scheduler.advance(1ms);
    EXPECT_EQ(statuses(*tablet).back(), "counter:samples");
}

TEST_F(CounterWatchTest, UntrustedSendsAccessibilityOnceAndNeverPromptsOrAsksProTools) {
    accessibility.trusted = false;
    auto tablet = connectTablet();
    accessibility.events.clear();
    accessibility.reads.clear();
    scheduler.advance(9s);
    EXPECT_EQ(statuses(*tablet), std::vector<std::string>{"error:accessibility"});
    EXPECT_EQ(accessibility.promptingChecks, 0);
    EXPECT_TRUE(accessibility.events.empty());
    EXPECT_TRUE(accessibility.reads.empty()) << "Pro Tools is not read";
}

TEST_F(CounterWatchTest, FailureIsSentAgainOnlyAfterTheTextChanged) {
    auto tablet = connectTablet();
    scheduler.advance(500ms);
    accessibility.removeApplication(proTools.processIdentifier);
    scheduler.advance(4s);
    proTools = testing_support::addProTools(accessibility);
    scheduler.advance(2s);
    accessibility.removeApplication(proTools.processIdentifier);
    scheduler.advance(2s);
    EXPECT_EQ(statuses(*tablet), (std::vector<std::string>{"counter:bars", "error:protools",
                                                           "counter:bars", "error:protools"}));
}

TEST_F(CounterWatchTest, ReconnectingSendsTheUnchangedStateAgain) {
    auto first = connectTablet();
    scheduler.advance(1s);
    auto second = connectTablet();
    scheduler.advance(500ms);
    EXPECT_EQ(statuses(*second), std::vector<std::string>{"counter:bars"});
    EXPECT_EQ(netQueue.liveTimers() + axQueue.liveTimers(), 1) << "one watch at a time";
}

TEST_F(CounterWatchTest, WatchStopsWhenTheTabletLeaves) {
    auto tablet = connectTablet();
    scheduler.advance(1s);
    ASSERT_EQ(axQueue.liveTimers(), 1);
    tablet->finishSending();
    scheduler.runUntilIdle();
    EXPECT_EQ(axQueue.liveTimers(), 0);
    ASSERT_FALSE(accessibility.reads.empty()) << "it was read while the tablet was there";
    accessibility.reads.clear();
    scheduler.advance(10s);
    EXPECT_TRUE(accessibility.reads.empty()) << "Pro Tools is no longer read";
}

// At rest the watch costs one wakeup per reading: a reading with nothing new does not wake the
// network queue.
TEST_F(CounterWatchTest, ASteadyCounterLeavesTheNetworkQueueAsleep) {
    auto tablet = connectTablet();
    scheduler.advance(500ms);
    ASSERT_EQ(statuses(*tablet), std::vector<std::string>{"counter:bars"});
    netQueue.pause();
    accessibility.reads.clear();
    scheduler.advance(10s);
    EXPECT_FALSE(accessibility.reads.empty()) << "the counter was read";
    EXPECT_EQ(netQueue.pending(), 0u);

    switchByHand("samples");
    scheduler.advance(2s);
    EXPECT_EQ(netQueue.pending(), 1u) << "a change is handed on";
    netQueue.resume();
    scheduler.runUntilIdle();
    EXPECT_EQ(statuses(*tablet), (std::vector<std::string>{"counter:bars", "counter:samples"}));
}

TEST_F(CounterWatchTest, NothingIsSentWhileNoTabletIsConnected) {
    auto tablet = connectTablet();
    tablet->finishSending();
    scheduler.runUntilIdle();
    scheduler.advance(3s);
    EXPECT_TRUE(statuses(*tablet).empty());
}

}  // namespace
