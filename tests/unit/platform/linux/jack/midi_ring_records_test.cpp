#include "platform/linux/jack/midi_ring_records.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using namespace platform::linux_backend;
using Bytes = std::vector<std::uint8_t>;

Bytes ringPattern(std::size_t size) {
    Bytes out(size);
    for (std::size_t index = 0; index < size; ++index)
        out[index] = static_cast<std::uint8_t>(index * 13 + 1);
    return out;
}

// What process() does for one cycle: pieces of at most `room` bytes while runs wait.
std::vector<Bytes> cycle(ByteRing& ring, RunReader& reader, std::size_t room) {
    std::vector<Bytes> pieces;
    std::size_t left = room;
    while (left > 0) {
        const std::size_t size = std::min(reader.pending(ring), left);
        if (size == 0)
            break;
        Bytes piece(size);
        reader.take(ring, piece);
        pieces.push_back(piece);
        left -= size;
    }
    return pieces;
}

TEST(RunRecords, RunsThatFitLeaveWholeInOrder) {
    ByteRing ring(1024);
    RunReader reader;
    ASSERT_TRUE(pushRun(ring, Bytes{0x90, 0x3C, 0x7F}));
    ASSERT_TRUE(pushRun(ring, Bytes{0xF0}));
    ASSERT_TRUE(pushRun(ring, Bytes{}));  // an empty run is skipped
    ASSERT_TRUE(pushRun(ring, Bytes{0x7F, 0xF7}));
    EXPECT_EQ(cycle(ring, reader, 100),
              (std::vector<Bytes>{{0x90, 0x3C, 0x7F}, {0xF0}, {0x7F, 0xF7}}));
    EXPECT_EQ(ring.readable(), 0u);
}

TEST(RunRecords, ARunLargerThanACycleContinuesWhereItStopped) {
    ByteRing ring(4096);
    RunReader reader;
    const Bytes big = ringPattern(1000);
    ASSERT_TRUE(pushRun(ring, big));
    ASSERT_TRUE(pushRun(ring, Bytes{1, 2, 3}));
    Bytes joined;
    int cycles = 0;
    for (std::vector<Bytes> pieces; !(pieces = cycle(ring, reader, 300)).empty(); ++cycles) {
        for (const auto& piece : pieces)
            joined.insert(joined.end(), piece.begin(), piece.end());
    }
    EXPECT_EQ(cycles, 4);
    Bytes expected = big;
    expected.insert(expected.end(), {1, 2, 3});
    EXPECT_EQ(joined, expected);
}

TEST(RunRecords, ARunThatDoesNotFitIsRefusedWhole) {
    ByteRing ring(64);
    EXPECT_TRUE(pushRun(ring, ringPattern(60)));
    EXPECT_FALSE(pushRun(ring, ringPattern(1)));
    EXPECT_EQ(ring.readable(), 64u);
}

TEST(PacketLists, EventsOfACycleArriveAsOneListWithTheirTimes) {
    ByteRing ring(1024);
    PacketListWriter list(ring, 48000);
    ASSERT_TRUE(list.add(0, Bytes{0x90, 0x3C, 0x7F}));
    ASSERT_TRUE(list.add(5, Bytes{}));
    ASSERT_TRUE(list.add(127, Bytes{0xF0, 0x01}));
    EXPECT_EQ(ring.readable(), 0u) << "nothing is seen before the commit";
    ASSERT_TRUE(list.commit());

    std::vector<std::uint8_t> storage;
    std::vector<platform::MidiPacket> packets;
    ASSERT_TRUE(popPacketList(ring, storage, packets));
    ASSERT_EQ(packets.size(), 3u);
    EXPECT_EQ(packets[0].timeStamp, 48000u);
    EXPECT_EQ(Bytes(packets[0].data.begin(), packets[0].data.end()), (Bytes{0x90, 0x3C, 0x7F}));
    EXPECT_EQ(packets[1].timeStamp, 48005u);
    EXPECT_TRUE(packets[1].data.empty());
    EXPECT_EQ(packets[2].timeStamp, 48127u);
    EXPECT_EQ(Bytes(packets[2].data.begin(), packets[2].data.end()), (Bytes{0xF0, 0x01}));
    EXPECT_FALSE(popPacketList(ring, storage, packets));
}

TEST(PacketLists, AListThatDoesNotFitIsAbandonedAndTheRingUntouched) {
    ByteRing ring(64);
    PacketListWriter list(ring, 0);
    ASSERT_TRUE(list.add(0, ringPattern(20)));
    EXPECT_FALSE(list.add(1, ringPattern(40)));
    EXPECT_FALSE(list.add(2, ringPattern(1))) << "an abandoned list takes nothing more";
    EXPECT_FALSE(list.commit());
    EXPECT_EQ(list.eventBytes(), 20u);
    EXPECT_EQ(ring.readable(), 0u);
    EXPECT_EQ(ring.writable(), 64u);
}

TEST(PacketLists, AnEmptyListIsNotPublished) {
    ByteRing ring(64);
    PacketListWriter list(ring, 0);
    EXPECT_FALSE(list.commit());
    EXPECT_EQ(ring.readable(), 0u);
}

TEST(PacketLists, ListsFollowEachOtherAcrossTheWrap) {
    ByteRing ring(128);
    std::vector<std::uint8_t> storage;
    std::vector<platform::MidiPacket> packets;
    for (std::uint8_t round = 0; round < 50; ++round) {
        PacketListWriter list(ring, round);
        const Bytes event(1 + round % 30, round);
        ASSERT_TRUE(list.add(0, event));
        ASSERT_TRUE(list.commit());
        ASSERT_TRUE(popPacketList(ring, storage, packets));
        ASSERT_EQ(packets.size(), 1u);
        EXPECT_EQ(Bytes(packets[0].data.begin(), packets[0].data.end()), event);
    }
}

}  // namespace
