#include <gtest/gtest.h>

#include "bridge/peer_text_log.hpp"
#include "support/bridge_fixture.hpp"
#include "support/pro_tools_model.hpp"

namespace {

using testing_support::frame;

// A connected tablet and a Pro Tools model; the counter watch is running as after any accept.
class CommandsTest : public testing_support::BridgeFixture {
  protected:
    void SetUp() override {
        proTools = testing_support::addProTools(accessibility);
        startListening();
        tablet = connectTablet();
    }

    // Sends one command frame and runs every queue; returns the status texts sent since.
    std::vector<std::string> command(const std::string& text) {
        const std::size_t before = tablet->sentFrames().size();
        tablet->feed(frame(3, text));
        scheduler.runUntilIdle();
        std::vector<std::string> replies;
        const auto frames = tablet->sentFrames();
        for (std::size_t i = before; i < frames.size(); ++i) {
            EXPECT_EQ(frames[i].type, 4);
            replies.push_back(frames[i].text());
        }
        return replies;
    }

    testing_support::ProToolsModel proTools;
    std::shared_ptr<testing_support::FakeConnection> tablet;
};

TEST_F(CommandsTest, LoopRecordTogglesAndRepliesWithTheNewState) {
    EXPECT_EQ(command("looprecord"), std::vector<std::string>{"looprecord:on"});
    EXPECT_EQ(command("looprecord"), std::vector<std::string>{"looprecord:off"});
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "looprecord: success(on)");
    EXPECT_EQ(lines[1], "looprecord: success(off)");
}

TEST_F(CommandsTest, RollIsEnteredAndAnsweredOk) {
    EXPECT_EQ(command("preroll:2.5"), std::vector<std::string>{"roll:ok"});
    EXPECT_EQ(proTools.preRoll->text("AXValue"), "0:02.500");
    EXPECT_EQ(log.lines().back(), "preroll 2.500: success");
    EXPECT_EQ(command("postroll:60"), std::vector<std::string>{"roll:ok"});
    EXPECT_EQ(proTools.postRoll->text("AXValue"), "1:00.000");
}

TEST_F(CommandsTest, FailuresAreAnsweredWithTheirReason) {
    accessibility.trusted = false;
    EXPECT_EQ(command("preroll:1"), std::vector<std::string>{"roll:accessibility"});
    EXPECT_EQ(command("looprecord"), std::vector<std::string>{"error:accessibility"});
    EXPECT_EQ(command("counter:feet"), std::vector<std::string>{"error:accessibility"});
    EXPECT_EQ(accessibility.prompts, 3) << "commands that change Pro Tools ask for permission";
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"preroll 1.000: failure(accessibility)",
                                                     "looprecord: failure(accessibility)",
                                                     "counter feet: failure(accessibility)"}));
}

TEST_F(CommandsTest, WithoutProToolsTheReasonIsProtools) {
    accessibility.removeApplication(proTools.processIdentifier);
    EXPECT_EQ(command("looprecord"), std::vector<std::string>{"error:protools"});
    EXPECT_EQ(command("postroll:3"), std::vector<std::string>{"roll:protools"});
}

TEST_F(CommandsTest, CounterCommandAlwaysRepliesAndTheWatchDoesNotRepeatIt) {
    scheduler.advance(std::chrono::milliseconds(500));
    ASSERT_EQ(tablet->sentFrames().back().text(), "counter:bars");
    // Answered even though it equals the last counter information sent.
    EXPECT_EQ(command("counter:bars"), std::vector<std::string>{"counter:bars"});
    EXPECT_EQ(log.lines().back(), "counter bars: success(bars)");
    const std::size_t sent = tablet->sentFrames().size();
    scheduler.advance(std::chrono::seconds(2));
    EXPECT_EQ(tablet->sentFrames().size(), sent) << "no duplicate from the next tick";

    EXPECT_EQ(command("counter:samples"), std::vector<std::string>{"counter:samples"});
    EXPECT_EQ(proTools.markedMode(), "samples");
    scheduler.advance(std::chrono::seconds(2));
    EXPECT_EQ(tablet->sentFrames().size(), sent + 1);
}

// Pro Tools refused the press, so the counter stays where it was: the tablet hears "menu", then
// the watch's next reading tells it the mode it is really in.
TEST_F(CommandsTest, ARefusedCounterPressIsAnsweredMenuAndTheTrueModeFollows) {
    scheduler.advance(std::chrono::milliseconds(500));
    ASSERT_EQ(tablet->sentFrames().back().text(), "counter:bars");
    proTools.modes.at("samples")->actionsFail = true;

    EXPECT_EQ(command("counter:samples"), std::vector<std::string>{"error:menu"});
    EXPECT_EQ(log.lines().back(), "counter samples: failure(menu)");
    EXPECT_EQ(proTools.markedMode(), "bars");
    scheduler.advance(std::chrono::seconds(2));
    EXPECT_EQ(tablet->sentFrames().back().text(), "counter:bars");
}

// A tablet that waits for each reply never meets the pending bound, yet each result is a log
// line: a few are written a second, then how many were left out.
TEST_F(CommandsTest, AFloodOfResultsLogsAFewLinesASecond) {
    constexpr int seconds = 5;
    constexpr int perSecond = 100;
    std::vector<std::size_t> linesBySecond;
    for (int second = 0; second < seconds; ++second) {
        const std::size_t before = log.lines().size();
        for (int i = 0; i < perSecond; ++i) {
            ASSERT_EQ(command("looprecord").size(), 1u);
            scheduler.advance(std::chrono::milliseconds(1000 / perSecond));
        }
        linesBySecond.push_back(log.lines().size() - before);
    }
    scheduler.advance(std::chrono::seconds(1));  // the last window closes

    for (const std::size_t lines : linesBySecond)
        EXPECT_LE(lines, bridge::PeerTextLog::linesPerWindow + 1u);
    // Nothing goes unaccounted: each result is either logged or counted.
    std::size_t logged = 0;
    std::size_t counted = 0;
    for (const auto& line : log.lines()) {
        if (line.starts_with("looprecord: success(")) {
            ++logged;
        } else {
            const auto number = line.find(' ');
            ASSERT_EQ(line.substr(number), " more lines about the tablet not logged") << line;
            counted += std::stoul(line.substr(0, number));
        }
    }
    EXPECT_EQ(logged + counted, static_cast<std::size_t>(seconds * perSecond));
}

TEST_F(CommandsTest, DroppedCommandsDoNothingAtAll) {
    for (const char* text : {"", "looprecord ", "preroll:61", "counter:Bars", "shutdown"}) {
        EXPECT_TRUE(command(text).empty()) << text;
    }
    EXPECT_TRUE(log.lines().empty());
    EXPECT_TRUE(accessibility.events.empty());
    EXPECT_TRUE(accessibility.reads.empty());
}

TEST_F(CommandsTest, ReplyGoesToTheTabletThatIsCurrentWhenItIsReady) {
    tablet->feed(frame(3, "looprecord"));
    // The command is parsed and its work queued; then a newer tablet takes over.
    ASSERT_TRUE(scheduler.runOne());
    auto newer = connectTablet();
    const auto frames = newer->sentFrames();
    ASSERT_GE(frames.size(), 2u);
    EXPECT_EQ(frames[1].text(), "looprecord:on");
    for (const auto& sent : tablet->sentFrames())
        EXPECT_NE(sent.text(), "looprecord:on");
}

}  // namespace
