#include "platform/midi_message_splitter.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "support/midi_reference.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;
using Events = testing_support::MidiEvents;

// Feeds each frame in turn, as the frames of one connection.
Events split(platform::MidiMessageSplitter& splitter, const std::vector<Bytes>& frames) {
    Events out;
    for (const auto& frame : frames)
        splitter.split(frame, [&](std::span<const std::uint8_t> event) {
            out.emplace_back(event.begin(), event.end());
        });
    return out;
}

struct SplitCase {
    const char* name;
    std::vector<Bytes> frames;
    Events events;
    std::uint64_t dropped;
};

class MidiMessageSplitterTest : public testing::TestWithParam<SplitCase> {};

TEST_P(MidiMessageSplitterTest, CutsTheStreamIntoCompleteMessages) {
    const auto& test = GetParam();
    platform::MidiMessageSplitter splitter(8);
    EXPECT_EQ(split(splitter, test.frames), test.events);
    EXPECT_EQ(splitter.takeDropped(), test.dropped);
    EXPECT_EQ(splitter.takeDropped(), 0u) << "the count starts again";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MidiMessageSplitterTest,
    testing::Values(
        SplitCase{"TwoMessagesInOneFrame",
                  {{0xB0, 0x0F, 0x05, 0xB0, 0x2F, 0x43}},
                  {{0xB0, 0x0F, 0x05}, {0xB0, 0x2F, 0x43}},
                  0},
        SplitCase{"RunningStatusIsExpanded",
                  {{0xB0, 0x0F, 0x06, 0x2F, 0x45}},
                  {{0xB0, 0x0F, 0x06}, {0xB0, 0x2F, 0x45}},
                  0},
        SplitCase{"RunningStatusOfTwoByteMessages",
                  {{0xC3, 0x01, 0x02, 0xD0, 0x40}},
                  {{0xC3, 0x01}, {0xC3, 0x02}, {0xD0, 0x40}},
                  0},
        SplitCase{"ClockInsideAMessageGoesAhead",
                  {{0x90, 0x3C, 0xF8, 0x7F}},
                  {{0xF8}, {0x90, 0x3C, 0x7F}},
                  0},
        SplitCase{"RealTimeBytesKeepRunningStatus",
                  {{0x90, 0x3C, 0x7F, 0xFE, 0x3E, 0xFA, 0x00}},
                  {{0x90, 0x3C, 0x7F}, {0xFE}, {0xFA}, {0x90, 0x3E, 0x00}},
                  0},
        SplitCase{"AMessageSplitOverTwoFrames",
                  {{0x90, 0x3C}, {0x7F, 0x3E}, {0x00}},
                  {{0x90, 0x3C, 0x7F}, {0x90, 0x3E, 0x00}},
                  0},
        SplitCase{"SystemCommonMessages",
                  {{0xF1, 0x23, 0xF2, 0x01, 0x02, 0xF3, 0x05, 0xF6}},
                  {{0xF1, 0x23}, {0xF2, 0x01, 0x02}, {0xF3, 0x05}, {0xF6}},
                  0},
        SplitCase{"SystemCommonEndsRunningStatus",
                  {{0x90, 0x3C, 0x7F, 0xF6, 0x3E, 0x7F}},
                  {{0x90, 0x3C, 0x7F}, {0xF6}},
                  2},
        SplitCase{
            "OrphanDataBytesAreDropped", {{0x01, 0x02, 0x90, 0x3C, 0x7F}}, {{0x90, 0x3C, 0x7F}}, 2},
        SplitCase{
            "AMessageCutShortIsDropped", {{0x90, 0x3C, 0xB0, 0x0F, 0x01}}, {{0xB0, 0x0F, 0x01}}, 2},
        SplitCase{"UndefinedStatusAndStrayEndOfSysExAreDropped",
                  {{0xF4, 0x01, 0xF5, 0xF7, 0xF9}},
                  {{0xF9}},
                  4},
        SplitCase{"SysExThatFitsIsOneEvent",
                  {{0xF0, 0x00, 0x66, 0x05, 0xF7}},
                  {{0xF0, 0x00, 0x66, 0x05, 0xF7}},
                  0},
        SplitCase{"SysExOfExactlyTheLargestEvent",
                  {{0xF0, 1, 2, 3, 4, 5, 6, 0xF7}},
                  {{0xF0, 1, 2, 3, 4, 5, 6, 0xF7}},
                  0},
        SplitCase{"LongerSysExLeavesInOrderedPieces",
                  {{0xF0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, {10, 11, 12, 13, 14, 15, 0xF7}},
                  {{0xF0, 1, 2, 3, 4, 5, 6, 7}, {8, 9, 10, 11, 12, 13, 14, 15}, {0xF7}},
                  0},
        SplitCase{"SysExOverFramesWithAClockInside",
                  {{0xF0, 0x01}, {0xF8, 0x02, 0xF7}},
                  {{0xF8}, {0xF0, 0x01, 0x02, 0xF7}},
                  0},
        SplitCase{"SysExCutShortByAStatus",
                  {{0xF0, 0x01, 0x02, 0x90, 0x3C, 0x7F}},
                  {{0x90, 0x3C, 0x7F}},
                  3},
        SplitCase{"EndOfSysExEndsRunningStatus",
                  {{0x90, 0x3C, 0x7F, 0xF0, 0x01, 0xF7, 0x3E, 0x7F}},
                  {{0x90, 0x3C, 0x7F}, {0xF0, 0x01, 0xF7}},
                  2},
        SplitCase{"NothingInNothingOut", {{}}, {}, 0}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(MidiMessageSplitterRestart, ForgetsRunningStatusAndAnUnfinishedMessage) {
    platform::MidiMessageSplitter splitter(64);
    EXPECT_EQ(split(splitter, {{0x90, 0x3C, 0x7F, 0x3E}}), (Events{{0x90, 0x3C, 0x7F}}));
    splitter.restart();
    EXPECT_EQ(splitter.takeDropped(), 2u) << "the 90 3E that never finished";
    EXPECT_EQ(split(splitter, {{0x7F, 0x40, 0x00, 0xB0, 0x0F, 0x01}}),
              (Events{{0xB0, 0x0F, 0x01}}));
    EXPECT_EQ(splitter.takeDropped(), 3u);

    EXPECT_EQ(split(splitter, {{0xF0, 0x01}}), Events{});
    splitter.restart();
    EXPECT_EQ(split(splitter, {{0x02, 0xF7}}), Events{});
    EXPECT_EQ(splitter.takeDropped(), 4u);
}

// A stream of plausible MIDI with faults mixed in, so that every path is taken.
Bytes randomStream(std::mt19937& random, std::size_t messages) {
    Bytes out;
    std::uniform_int_distribution<int> pick(0, 99);
    std::uniform_int_distribution<int> data(0, 0x7F);
    std::uniform_int_distribution<int> any(0, 255);
    const auto statusFrom = [&](int low, int high) {
        return static_cast<std::uint8_t>(std::uniform_int_distribution<int>(low, high)(random));
    };
    for (std::size_t count = 0; count < messages; ++count) {
        const int kind = pick(random);
        if (kind < 40) {
            out.push_back(statusFrom(0x80, 0xEF));
            out.push_back(static_cast<std::uint8_t>(data(random)));
            out.push_back(static_cast<std::uint8_t>(data(random)));
        } else if (kind < 55) {
            out.push_back(static_cast<std::uint8_t>(data(random)));  // maybe running status
        } else if (kind < 65) {
            out.push_back(statusFrom(0xF8, 0xFF));
        } else if (kind < 75) {
            out.push_back(0xF0);
            const int length = std::uniform_int_distribution<int>(0, 40)(random);
            for (int index = 0; index < length; ++index)
                out.push_back(pick(random) < 5 ? 0xF8 : static_cast<std::uint8_t>(data(random)));
            if (pick(random) < 90)
                out.push_back(0xF7);
        } else if (kind < 85) {
            out.push_back(statusFrom(0xF1, 0xF7));
        } else {
            out.push_back(static_cast<std::uint8_t>(any(random)));
        }
    }
    return out;
}

TEST(MidiMessageSplitterProperty, AnyStreamInAnyFramesGivesTheReferenceReading) {
    for (unsigned seed = 1; seed <= 200; ++seed) {
        std::mt19937 random(seed);
        const std::size_t largest = std::uniform_int_distribution<std::size_t>(3, 24)(random);
        const Bytes stream = randomStream(random, 300);
        std::vector<Bytes> frames;
        for (std::size_t at = 0; at < stream.size();) {
            const std::size_t size = std::min(
                stream.size() - at, std::uniform_int_distribution<std::size_t>(1, 20)(random));
            frames.emplace_back(stream.begin() + static_cast<std::ptrdiff_t>(at),
                                stream.begin() + static_cast<std::ptrdiff_t>(at + size));
            at += size;
        }
        platform::MidiMessageSplitter splitter(largest);
        const Events events = split(splitter, frames);
        SCOPED_TRACE("seed " + std::to_string(seed));
        EXPECT_EQ(events, testing_support::referenceMidiEvents(stream, largest));
        EXPECT_EQ(testing_support::malformedMidiEvents(events), "");
    }
}

struct MalformedCase {
    const char* name;
    Events events;
};

class MalformedMidiEventsTest : public testing::TestWithParam<MalformedCase> {};

// The checker the property test leans on finds each kind of fault.
TEST_P(MalformedMidiEventsTest, IsFound) {
    EXPECT_NE(testing_support::malformedMidiEvents(GetParam().events), "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MalformedMidiEventsTest,
    testing::Values(MalformedCase{"TwoMessages", {{0xB0, 0x0F, 0x05, 0xB0, 0x2F, 0x43}}},
                    MalformedCase{"RunningStatus", {{0xB0, 0x0F, 0x06, 0x2F, 0x45}}},
                    MalformedCase{"ClockInside", {{0x90, 0x3C, 0xF8, 0x7F}}},
                    MalformedCase{"Short", {{0x90, 0x3C}}},
                    MalformedCase{"DataFirst", {{0x3C, 0x7F}}}, MalformedCase{"Empty", {{}}},
                    MalformedCase{"PieceWithoutStart", {{0x90, 0x3C, 0x7F}, {0x01, 0x02, 0xF7}}},
                    MalformedCase{"Undefined", {{0xF4}}}),
    [](const auto& param) { return std::string(param.param.name); });

}  // namespace
