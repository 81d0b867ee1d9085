#include "bridge/peer_text_log.hpp"

#include <gtest/gtest.h>

#include "platform/text_limit.hpp"
#include "support/manual_queue.hpp"
#include "support/recording_log.hpp"

namespace {

using namespace std::chrono_literals;

TEST(ShortenedTest, CutsAfterTheLimitInCharactersNotBytes) {
    struct Case {
        std::string text;
        std::size_t limit;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"", 3, ""},         {"abc", 3, "abc"},
        {"abcd", 3, "abc…"}, {"Zoë’s", 3, "Zoë…"},  // two- and three-byte characters count once
        {"🚀🚀🚀🚀", 2, "🚀🚀…"},                         // four-byte characters stay whole
        {"aé", 1, "a…"},     {"é", 0, "…"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::shortened(c.text, c.limit), c.expected) << c.text;
}

class PeerTextLogTest : public ::testing::Test {
  protected:
    testing_support::ManualScheduler scheduler;
    testing_support::ManualQueue& queue = scheduler.makeQueue("qx.velmora.net");
    testing_support::RecordingLog log;
    bridge::PeerTextLog peerLog{log, queue};
};

TEST_F(PeerTextLogTest, AFewLinesPerWindowThenOneCountOfTheRest) {
    for (int i = 0; i < 12; ++i)
        peerLog.line("name: ", std::to_string(i));
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{"name: 0", "name: 1", "name: 2", "name: 3", "name: 4"}));
    scheduler.advance(999ms);
    EXPECT_EQ(log.lines().size(), 5u);
    scheduler.advance(1ms);
    EXPECT_EQ(log.lines().back(), "7 more lines about the tablet not logged");

    // A new window opens with the next line.
    peerLog.line("name: ", "again");
    EXPECT_EQ(log.lines().back(), "name: again");
}

TEST_F(PeerTextLogTest, AQuietWindowEndsWithoutACountLine) {
    peerLog.line("name: ", "one");
    scheduler.advance(5s);
    EXPECT_EQ(log.lines(), std::vector<std::string>{"name: one"});
}

TEST_F(PeerTextLogTest, OnlyThePeersTextIsCut) {
    const std::string fixed(300, 'f');
    peerLog.line(fixed, std::string(201, 'p'));
    EXPECT_EQ(log.lines().back(), fixed + std::string(200, 'p') + "…");
}

TEST_F(PeerTextLogTest, AWindowStillWaitingWhenTheLogGoesIsHarmless) {
    {
        bridge::PeerTextLog shortLived{log, queue};
        for (int i = 0; i < 10; ++i)
            shortLived.line("x", "y");
    }
    scheduler.advance(2s);
    EXPECT_EQ(log.lines().size(), 5u);
}

}  // namespace
