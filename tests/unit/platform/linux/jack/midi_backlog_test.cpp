#include "platform/linux/jack/midi_backlog.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/linux/jack/midi_ring_records.hpp"

namespace {

using platform::linux_backend::ByteRing;
using platform::linux_backend::MidiBacklog;
using platform::linux_backend::RunReader;
using Bytes = std::vector<std::uint8_t>;

std::vector<Bytes> runsIn(ByteRing& ring) {
    std::vector<Bytes> runs;
    RunReader reader;
    for (std::size_t size = 0; (size = reader.pending(ring)) > 0;) {
        Bytes run(size);
        reader.take(ring, run);
        runs.push_back(run);
    }
    return runs;
}

// A flood of one-byte messages fills the backlog to its bound, counting each message's header
// too, and no further; what is left out is counted.
TEST(MidiBacklog, ItsBoundCountsEveryMessageWhole) {
    MidiBacklog backlog(1024);
    std::size_t kept = 0;
    for (int index = 0; index < 10000; ++index)
        kept += backlog.push(Bytes{0xF8}) ? 1u : 0u;
    EXPECT_EQ(kept, 1024u / 5);
    EXPECT_LE(backlog.size(), backlog.capacity());
    EXPECT_EQ(backlog.takeDropped(), 10000u - kept);
    EXPECT_EQ(backlog.takeDropped(), 0u) << "told once";
    EXPECT_FALSE(backlog.push(Bytes(2000, 0xF0))) << "longer than the whole backlog";
    EXPECT_EQ(backlog.takeDropped(), 2000u);
}

TEST(MidiBacklog, MessagesLeaveInOrderAsFarAsTheRingHasRoom) {
    MidiBacklog backlog(256);
    const std::vector<Bytes> messages{{0x90, 0x3C, 0x7F}, {0xF8}, {0xB0, 0x0F, 0x05}, {0xFE}};
    for (const auto& message : messages)
        ASSERT_TRUE(backlog.push(message));

    ByteRing small(16);  // room for two runs of three bytes and their headers
    EXPECT_FALSE(backlog.flushInto(small));
    EXPECT_EQ(runsIn(small), (std::vector<Bytes>{messages[0], messages[1]}));
    EXPECT_TRUE(backlog.flushInto(small));
    EXPECT_TRUE(backlog.empty());
    EXPECT_EQ(runsIn(small), (std::vector<Bytes>{messages[2], messages[3]}));
}

// Messages that wrap around the end of the backlog's memory arrive whole.
TEST(MidiBacklog, AMessageAcrossTheWrapArrivesWhole) {
    MidiBacklog backlog(64);
    ByteRing ring(1024);
    Bytes first(40, 0x11);
    ASSERT_TRUE(backlog.push(first));
    ASSERT_TRUE(backlog.flushInto(ring));
    Bytes second(50);
    for (std::size_t index = 0; index < second.size(); ++index)
        second[index] = static_cast<std::uint8_t>(index);
    ASSERT_TRUE(backlog.push(second));
    ASSERT_TRUE(backlog.flushInto(ring));
    EXPECT_EQ(runsIn(ring), (std::vector<Bytes>{first, second}));
}

TEST(MidiBacklog, ClearedItHoldsNothingAndTakesMessagesAgain) {
    MidiBacklog backlog(64);
    while (backlog.push(Bytes{0xF8})) {
    }
    backlog.takeDropped();
    backlog.clear();
    EXPECT_TRUE(backlog.empty());
    EXPECT_EQ(backlog.takeDropped(), 0u) << "what was cleared is not counted as dropped";
    EXPECT_TRUE(backlog.push(Bytes{0x90, 0x3C, 0x7F}));
    ByteRing ring(64);
    backlog.flushInto(ring);
    EXPECT_EQ(runsIn(ring), (std::vector<Bytes>{{0x90, 0x3C, 0x7F}}));
}

}  // namespace
