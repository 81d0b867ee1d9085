#include "bridge/tablet_command.hpp"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <string>

namespace {

using bridge::CounterCommand;
using bridge::LoopRecordCommand;
using bridge::parseTabletCommand;
using bridge::RollCommand;
using bridge::TabletCommand;

struct Accepted {
    std::string text;
    TabletCommand command;
};

TEST(TabletCommandTest, AcceptedCommands) {
    const Accepted cases[] = {
        {"looprecord", LoopRecordCommand{}},
        {"preroll:2.5", RollCommand{"preroll", 2.5}},
        {"postroll:0", RollCommand{"postroll", 0}},
        {"postroll:60", RollCommand{"postroll", 60}},
        {"preroll:1e1", RollCommand{"preroll", 10}},
        {"preroll:+3", RollCommand{"preroll", 3}},
        {"preroll:.5", RollCommand{"preroll", 0.5}},
        {"preroll:0x1p3", RollCommand{"preroll", 8}},
        {"preroll:60.000", RollCommand{"preroll", 60}},
        {"counter:bars", CounterCommand{"bars"}},
        {"counter:minsecs", CounterCommand{"minsecs"}},
        {"counter:timecode", CounterCommand{"timecode"}},
        {"counter:feet", CounterCommand{"feet"}},
        {"counter:samples", CounterCommand{"samples"}},
    };
    for (const auto& c : cases) {
        const auto parsed = parseTabletCommand(c.text);
        ASSERT_TRUE(parsed) << c.text;
        EXPECT_EQ(*parsed, c.command) << c.text;
    }
}

TEST(TabletCommandTest, DroppedTexts) {
    const std::string cases[] = {
        "",
        "looprecord ",
        " looprecord",
        "LoopRecord",
        "looprecord:on",
        "preroll:",
        "preroll",
        "preroll: 2",
        "preroll:\t2",
        "preroll:2 ",
        "preroll:2,5",
        "preroll:abc",
        "preroll::2",
        "preroll:2:3",
        "preroll:60.5",
        "preroll:-1",
        "preroll:-0.001",
        "preroll:nan",
        "preroll:inf",
        "preroll:-inf",
        "preroll:1e999",   // out of range for a double
        "preroll:1e-400",  // so small it reads as zero
        std::string("preroll:2\0"
                    "5",
                    11),
        "Preroll:2",
        "prerolls:2",
        "pre-roll:2",
        "counter:",
        "counter:Bars",
        "counter:bars ",
        "counter:bar",
        "counter::bars",
        "counter",
        "hello",
    };
    for (const auto& text : cases)
        EXPECT_FALSE(parseTabletCommand(text)) << text;
}

// The decimal point is always ".", whatever locale the process runs in.
TEST(TabletCommandTest, NumbersIgnoreTheProcessLocale) {
    const char* previous = std::setlocale(LC_NUMERIC, nullptr);
    const std::string saved = previous ? previous : "C";
    if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") == nullptr) {
        // scripts/install-deps generates it; by hand it may be missing.
        if (std::getenv("CI") != nullptr)
            FAIL() << "the de_DE.UTF-8 locale is missing";
        GTEST_SKIP() << "no locale with a decimal comma is installed";
    }
    ASSERT_EQ(std::localeconv()->decimal_point, std::string(","));
    EXPECT_EQ(bridge::readNumber("2.5"), 2.5);
    EXPECT_FALSE(bridge::readNumber("2,5"));
    std::setlocale(LC_NUMERIC, saved.c_str());
}

}  // namespace
