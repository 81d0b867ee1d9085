#include "platform/linux/jack/byte_ring.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <thread>
#include <vector>

namespace {

using platform::linux_backend::ByteRing;
using Bytes = std::vector<std::uint8_t>;

Bytes sequence(std::size_t size, std::uint8_t first = 0) {
    Bytes out(size);
    for (std::size_t index = 0; index < size; ++index)
        out[index] = static_cast<std::uint8_t>(first + index);
    return out;
}

TEST(ByteRing, CapacityIsRoundedUpToAPowerOfTwo) {
    EXPECT_EQ(ByteRing(1000).capacity(), 1024u);
    EXPECT_EQ(ByteRing(1024).capacity(), 1024u);
    EXPECT_EQ(ByteRing(0).capacity(), 2u);
}

// The consumer skips to a position the producer noted, never back.
TEST(ByteRing, ConsumeUntilSkipsToANotedPositionOnly) {
    ByteRing ring(16);
    ASSERT_TRUE(ring.write(sequence(6)));
    const std::size_t mark = ring.published();
    ASSERT_TRUE(ring.write(sequence(3, 6)));
    EXPECT_TRUE(ring.consumeUntil(mark));
    Bytes out(3);
    EXPECT_TRUE(ring.read(out));
    EXPECT_EQ(out, sequence(3, 6));
    EXPECT_FALSE(ring.consumeUntil(mark)) << "already behind the reader";
    EXPECT_EQ(ring.writable(), 16u);
}

TEST(ByteRing, WritesAreAllOrNothing) {
    ByteRing ring(16);
    EXPECT_TRUE(ring.write(sequence(10)));
    EXPECT_FALSE(ring.write(sequence(7)));
    EXPECT_EQ(ring.readable(), 10u);
    EXPECT_EQ(ring.writable(), 6u);
    EXPECT_TRUE(ring.write(sequence(6, 10)));
    EXPECT_EQ(ring.writable(), 0u);

    Bytes out(17);
    EXPECT_FALSE(ring.read(out));
    out.resize(16);
    EXPECT_TRUE(ring.read(out));
    EXPECT_EQ(out, sequence(16));
    EXPECT_EQ(ring.readable(), 0u);
}

TEST(ByteRing, BytesSurviveTheWrapAroundInOrder) {
    ByteRing ring(16);
    std::uint8_t next = 0;
    std::uint8_t expected = 0;
    // Sizes that make every write and read straddle the end at some point.
    for (std::size_t round = 0; round < 200; ++round) {
        const std::size_t size = 1 + round % 13;
        ASSERT_TRUE(ring.write(sequence(size, next)));
        next = static_cast<std::uint8_t>(next + size);
        Bytes out(size);
        ASSERT_TRUE(ring.read(out));
        ASSERT_EQ(out, sequence(size, expected)) << "round " << round;
        expected = static_cast<std::uint8_t>(expected + size);
    }
}

TEST(ByteRing, StagedBytesAreInvisibleUntilCommitted) {
    ByteRing ring(16);
    ring.put(0, sequence(3));
    ring.put(3, sequence(2, 3));
    EXPECT_EQ(ring.readable(), 0u);
    ring.commit(5);
    EXPECT_EQ(ring.readable(), 5u);
    Bytes out(2);
    ring.peek(3, out);
    EXPECT_EQ(out, sequence(2, 3));
    EXPECT_EQ(ring.readable(), 5u);
    ring.consume(5);
    EXPECT_EQ(ring.readable(), 0u);
    EXPECT_EQ(ring.writable(), 16u);
}

// One producer and one consumer thread at full speed: every byte arrives once, in order.
TEST(ByteRing, TwoThreadsPassEveryByteInOrder) {
    ByteRing ring(64);
    constexpr std::size_t total = 1 << 20;
    std::thread producer([&ring] {
        std::size_t sent = 0;
        while (sent < total) {
            const std::size_t size = std::min<std::size_t>(1 + sent % 37, total - sent);
            if (ring.write(sequence(size, static_cast<std::uint8_t>(sent))))
                sent += size;
            else
                std::this_thread::yield();
        }
    });
    std::size_t received = 0;
    std::size_t wrong = 0;
    while (received < total) {
        const std::size_t size = std::min<std::size_t>(ring.readable(), 29);
        if (size == 0) {
            std::this_thread::yield();
            continue;
        }
        Bytes out(size);
        ASSERT_TRUE(ring.read(out));
        for (std::size_t index = 0; index < size; ++index)
            wrong += out[index] != static_cast<std::uint8_t>(received + index);
        received += size;
    }
    producer.join();
    EXPECT_EQ(wrong, 0u);
    EXPECT_EQ(ring.readable(), 0u);
}

}  // namespace
