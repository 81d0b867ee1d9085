#include "platform/linux/status/log_status_bar.hpp"

#include <gtest/gtest.h>

#include "support/manual_queue.hpp"
#include "support/recording_log.hpp"

namespace {

platform::MenuLine statusText(std::string words) {
    platform::MenuLine line;
    line.text = std::move(words);
    return line;
}

TEST(CompactMenuLineTest, ALongTabletNameIsCutShort) {
    const std::string name(70000, 'n');
    const std::string shown =
        platform::linux_backend::compactMenuLine("QX ●", {statusText("iPad connected: " + name)});
    EXPECT_EQ(shown, "QX ● | iPad connected: " + std::string(200 - 16, 'n') + "…");
}

TEST(CompactMenuLineTest, OrdinaryLinesStayWhole) {
    platform::MenuLine separator;
    separator.separator = true;
    EXPECT_EQ(platform::linux_backend::compactMenuLine(
                  "QX ○", {statusText("Waiting for the iPad app…"), separator, statusText("Quit")}),
              "QX ○ | Waiting for the iPad app… | Quit");
}

class LogStatusItemTest : public ::testing::Test {
  protected:
    void show(const std::string& status) {
        item->setTitle("QX ●");
        item->setMenu({statusText(status)});
    }

    testing_support::ManualScheduler scheduler;
    testing_support::ManualQueue& mainQueue = scheduler.makeQueue("main");
    testing_support::RecordingLog log;
    platform::linux_backend::LogStatusBar bar{log, mainQueue};
    std::unique_ptr<platform::StatusItem> item = bar.statusItem({});
};

TEST_F(LogStatusItemTest, ARebuildThatChangesNothingLogsNothing) {
    show("iPad connected: A");
    show("iPad connected: A");
    scheduler.advance(std::chrono::seconds(5));
    show("iPad connected: A");
    EXPECT_EQ(log.lines(), std::vector<std::string>{"QX ● | iPad connected: A"});
}

TEST_F(LogStatusItemTest, AFloodOfChangesLogsAFewLinesAndThenTheLatestState) {
    for (int i = 0; i < 1000; ++i)
        show("iPad connected: " + std::to_string(i));
    ASSERT_EQ(log.lines().size(), 5u);
    EXPECT_EQ(log.lines()[4], "QX ● | iPad connected: 4");
    scheduler.advance(std::chrono::seconds(1));
    ASSERT_EQ(log.lines().size(), 6u);
    EXPECT_EQ(log.lines().back(), "QX ● | iPad connected: 999") << "the state the flood left";
}

TEST_F(LogStatusItemTest, AStateThatCameBackBeforeTheWindowEndedIsNotLoggedAgain) {
    for (int i = 0; i < 5; ++i)
        show("iPad connected: " + std::to_string(i));
    show("iPad connected: 9");
    show("iPad connected: 4");
    scheduler.advance(std::chrono::seconds(1));
    EXPECT_EQ(log.lines().size(), 5u);
}

}  // namespace
