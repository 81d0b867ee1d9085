#include "kept_frames.hpp"

#include <gtest/gtest.h>

namespace {

using tablet::KeptFrames;

KeptFrames::Frame frame(std::uint8_t type, std::size_t size) {
    return {type, std::vector<std::uint8_t>(size, type)};
}

TEST(KeptFramesTest, KeepsFramesInOrderWithinTheBound) {
    KeptFrames kept(1000);
    kept.push(frame(1, 10));
    kept.push(frame(2, 0));
    EXPECT_EQ(kept.bytes(), 10 + 2 * KeptFrames::overheadPerFrame);
    EXPECT_EQ(kept.pop()->type, 1);
    EXPECT_EQ(kept.pop()->type, 2);
    EXPECT_FALSE(kept.pop().has_value());
    EXPECT_EQ(kept.bytes(), 0u);
}

TEST(KeptFramesTest, LargeFramesAreBoundedByBytesNotCount) {
    KeptFrames kept(1024 * 1024);
    for (int i = 0; i < 100; ++i)
        kept.push(frame(static_cast<std::uint8_t>(i), 65535));
    EXPECT_LE(kept.bytes(), 1024u * 1024u);
    EXPECT_EQ(kept.size(), 1024u * 1024u / (65535 + KeptFrames::overheadPerFrame));
    EXPECT_EQ(kept.dropped(), 100u - kept.size());
    const std::size_t oldestKept = 100 - kept.size();
    EXPECT_EQ(kept.pop()->type, oldestKept) << "the oldest went first";
}

TEST(KeptFramesTest, ManyEmptyFramesCountTheirOverhead) {
    KeptFrames kept(64 * 1000);
    for (int i = 0; i < 5000; ++i)
        kept.push(frame(4, 0));
    EXPECT_EQ(kept.size(), 1000u);
}

TEST(KeptFramesTest, TheNewestFrameStaysEvenAloneOverTheBound) {
    KeptFrames kept(100);
    kept.push(frame(1, 10));
    kept.push(frame(2, 500));
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept.pop()->type, 2);
}

}  // namespace
