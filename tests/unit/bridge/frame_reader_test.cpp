#include "bridge/frame_reader.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

struct Taken {
    int type;
    Bytes payload;
    bool operator==(const Taken&) const = default;
};

std::vector<Taken> drain(bridge::FrameReader& reader) {
    std::vector<Taken> frames;
    while (auto frame = reader.next())
        frames.push_back({frame->type, {frame->payload.begin(), frame->payload.end()}});
    return frames;
}

// Feeds the stream in pieces of the given sizes and collects every frame.
std::vector<Taken> readInPieces(const Bytes& stream, std::size_t piece, std::size_t* pending) {
    bridge::FrameReader reader;
    std::vector<Taken> frames;
    for (std::size_t at = 0; at < stream.size(); at += piece) {
        const std::size_t size = std::min(piece, stream.size() - at);
        reader.append(std::span(stream).subspan(at, size));
        auto some = drain(reader);
        frames.insert(frames.end(), some.begin(), some.end());
    }
    *pending = reader.pending();
    return frames;
}

TEST(FrameReaderTest, SameFramesWhateverTheSegmentation) {
    // hello "ABC", an empty midi frame, status "ok", a midi frame of three bytes.
    const Bytes stream{0x01, 0x00, 0x03, 'A', 'B',  'C',  0x00, 0x00, 0x00, 0x04,
                       0x00, 0x02, 'o',  'k', 0x00, 0x00, 0x03, 0x90, 0x3C, 0x7F};
    const std::vector<Taken> expected{
        {1, {'A', 'B', 'C'}}, {0, {}}, {4, {'o', 'k'}}, {0, {0x90, 0x3C, 0x7F}}};
    for (std::size_t piece : {1u, 2u, 3u, 4u, 7u, 64u}) {
        std::size_t pending = 99;
        EXPECT_EQ(readInPieces(stream, piece, &pending), expected) << "pieces of " << piece;
        EXPECT_EQ(pending, 0u) << "pieces of " << piece;
    }
}

TEST(FrameReaderTest, UnfinishedFrameWaitsAndIsCountedAsPending) {
    struct Case {
        const char* name;
        Bytes bytes;
        std::size_t pending;
    };
    const std::vector<Case> cases{
        {"one header byte", {0x03}, 1},
        {"two header bytes", {0x03, 0x00}, 2},
        {"header without payload", {0x03, 0x00, 0x02}, 3},
        {"half a payload", {0x03, 0x00, 0x02, 'x'}, 4},
        {"whole frame then a stray byte", {0x04, 0x00, 0x00, 0x01}, 1},
    };
    for (const auto& c : cases) {
        bridge::FrameReader reader;
        reader.append(c.bytes);
        drain(reader);
        EXPECT_EQ(reader.pending(), c.pending) << c.name;
    }
}

TEST(FrameReaderTest, LargestPayloadIsReadWhole) {
    Bytes stream{0x00, 0xFF, 0xFF};
    for (std::size_t i = 0; i < 0xFFFF; ++i)
        stream.push_back(static_cast<std::uint8_t>(i));
    stream.insert(stream.end(), {0x01, 0x00, 0x00});
    std::size_t pending = 99;
    auto frames = readInPieces(stream, 1000, &pending);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].payload.size(), 0xFFFFu);
    EXPECT_EQ(frames[0].payload[0x1234], 0x34);
    EXPECT_EQ(frames[1], (Taken{1, {}}));
    EXPECT_EQ(pending, 0u);
}

TEST(FrameReaderTest, AnyTypeByteIsPassedOn) {
    bridge::FrameReader reader;
    reader.append(Bytes{0xFF, 0x00, 0x01, 0xAA, 0x07, 0x00, 0x00});
    EXPECT_EQ(drain(reader), (std::vector<Taken>{{0xFF, {0xAA}}, {0x07, {}}}));
}

}  // namespace
