#include "bridge/frame.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(FrameTest, PutsTypeAndBigEndianLengthBeforeThePayload) {
    const Bytes ok{0x6F, 0x6B};
    EXPECT_EQ(bridge::Frame::make(4, ok), (Bytes{0x04, 0x00, 0x02, 0x6F, 0x6B}));
}

TEST(FrameTest, EmptyPayloadGivesHeaderOnly) {
    EXPECT_EQ(bridge::Frame::make(1, {}), (Bytes{0x01, 0x00, 0x00}));
}

TEST(FrameTest, LengthBytesAcrossTheRange) {
    struct Case {
        std::size_t size;
        std::uint8_t high, low;
    };
    for (const Case& c : {Case{255, 0x00, 0xFF}, Case{256, 0x01, 0x00}, Case{60000, 0xEA, 0x60},
                          Case{65535, 0xFF, 0xFF}}) {
        const Bytes payload(c.size, 0xAB);
        const auto frame = bridge::Frame::make(0, payload);
        ASSERT_TRUE(frame) << c.size;
        ASSERT_EQ(frame->size(), 3 + c.size);
        EXPECT_EQ((*frame)[1], c.high) << c.size;
        EXPECT_EQ((*frame)[2], c.low) << c.size;
        EXPECT_EQ(Bytes(frame->begin() + 3, frame->end()), payload);
    }
}

TEST(FrameTest, PayloadTooLongForTheLengthFieldGivesNoFrame) {
    const Bytes payload(65536, 0);
    EXPECT_FALSE(bridge::Frame::make(0, payload));
}

}  // namespace
