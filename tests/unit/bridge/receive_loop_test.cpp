#include <gtest/gtest.h>

#include "app/status_menu.hpp"
#include "bridge/tablet_name.hpp"
#include "support/bridge_fixture.hpp"

namespace {

using testing_support::bytes;
using testing_support::FakeConnection;
using testing_support::frame;
using Bytes = std::vector<std::uint8_t>;

class ReceiveLoopTest : public testing_support::BridgeFixture {
  protected:
    void SetUp() override {
        startListening();
        tablet = connectTablet();
    }

    Bytes concat(std::initializer_list<Bytes> parts) {
        Bytes out;
        for (const auto& part : parts)
            out.insert(out.end(), part.begin(), part.end());
        return out;
    }

    std::shared_ptr<FakeConnection> tablet;
};

TEST_F(ReceiveLoopTest, HelloSetsTheNameLogsAndNotifies) {
    const int before = changes;
    tablet->feed(bytes({0x01, 0x00, 0x03, 0x41, 0x42, 0x43}));
    scheduler.runUntilIdle();
    EXPECT_EQ(bridge->visibleState().ipadName, "ABC");
    EXPECT_EQ(log.lines(), std::vector<std::string>{"iPad connected: ABC"});
    EXPECT_EQ(changes, before + 1);
    EXPECT_FALSE(tablet->cancelled());
    EXPECT_TRUE(tablet->readPending());
}

TEST_F(ReceiveLoopTest, EmptyHelloSetsAnEmptyNameAndStillNotifies) {
    const int before = changes;
    tablet->feed(bytes({0x01, 0x00, 0x00}));
    scheduler.runUntilIdle();
    EXPECT_EQ(bridge->visibleState().ipadName, "");
    EXPECT_EQ(log.lines(), std::vector<std::string>{"iPad connected: "});
    EXPECT_EQ(changes, before + 1);
}

TEST_F(ReceiveLoopTest, IllFormedUtf8NameIsDecodedWithReplacementCharacters) {
    tablet->feed(bytes({0x01, 0x00, 0x03, 0x41, 0xFF, 0x42}));
    scheduler.runUntilIdle();
    EXPECT_EQ(bridge->visibleState().ipadName,
              "A\xEF\xBF\xBD"
              "B");
}

// The longest name a frame can carry reaches the menu and the log cut to what a menu row shows.
TEST_F(ReceiveLoopTest, A64KiBNameShowsCut) {
    const std::string shown = std::string(bridge::maxTabletNameCharacters, 'n') + "…";
    Bytes hello{0x01, 0xFF, 0xFF};
    hello.resize(hello.size() + 65535, 'n');
    tablet->feed(hello);
    scheduler.runUntilIdle();

    const auto state = bridge->visibleState();
    EXPECT_EQ(state.ipadName, shown);
    EXPECT_EQ(log.lines(), std::vector<std::string>{"iPad connected: " + shown});
    app::StatusMenuInputs inputs;
    inputs.ipadName = state.ipadName;
    EXPECT_EQ(app::statusMenu(inputs).lines.at(1).text, "iPad connected: " + shown);
}

// Cut by what a reader sees as one character: an accent stays with its letter, a flag whole.
TEST_F(ReceiveLoopTest, ANameIsCutBetweenCharactersNeverInsideOne) {
    std::string name;
    for (std::size_t i = 0; i < bridge::maxTabletNameCharacters + 1; ++i)
        name += i % 2 == 0 ? "e\u0301" : "\U0001F1E9\U0001F1EA";
    tablet->feed(frame(1, name));
    scheduler.runUntilIdle();
    std::string kept;
    for (std::size_t i = 0; i < bridge::maxTabletNameCharacters; ++i)
        kept += i % 2 == 0 ? "e\u0301" : "\U0001F1E9\U0001F1EA";
    EXPECT_EQ(bridge->visibleState().ipadName, kept + "…");
}

TEST_F(ReceiveLoopTest, MidiPayloadGoesToTheSourceAndEmptyMidiDoesNot) {
    tablet->feed(concat({bytes({0x00, 0x00, 0x00}), bytes({0x00, 0x00, 0x03, 0x90, 0x3C, 0x7F})}));
    scheduler.runUntilIdle();
    ASSERT_EQ(midi.emitted.size(), 1u);
    EXPECT_EQ(midi.emitted[0].second, bytes({0x90, 0x3C, 0x7F}));
}

TEST_F(ReceiveLoopTest, LargestFrameIsReadWhole) {
    Bytes payload(65535);
    for (std::size_t i = 0; i < payload.size(); ++i)
        payload[i] = static_cast<std::uint8_t>(i * 7);
    Bytes stream{0x00, 0xFF, 0xFF};
    stream.insert(stream.end(), payload.begin(), payload.end());
    tablet->feed(stream);
    scheduler.runUntilIdle();
    ASSERT_EQ(midi.emitted.size(), 1u);
    EXPECT_EQ(midi.emitted[0].second, payload);
}

TEST_F(ReceiveLoopTest, FramesOfOtherTypesAreSkippedAndTheNextFrameIsHandled) {
    tablet->feed(concat(
        {frame(2, "x"), frame(4, "status"), frame(5, ""), frame(255, "zz"), frame(1, "After")}));
    scheduler.runUntilIdle();
    EXPECT_EQ(bridge->visibleState().ipadName, "After");
    EXPECT_TRUE(midi.emitted.empty());
    EXPECT_FALSE(tablet->cancelled());
}

// The same stream, cut into segments at every offset, reads as the same frames.
TEST_F(ReceiveLoopTest, SegmentationDoesNotChangeTheFrames) {
    const Bytes stream = concat({frame(0, "\x90\x40\x7F"), frame(1, "Pad"), frame(0, "\xF0\xF7")});
    for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
        auto connection = connectTablet();
        midi.emitted.clear();
        connection->feed(Bytes(stream.begin(), stream.begin() + static_cast<long>(cut)));
        scheduler.runUntilIdle();
        connection->feed(Bytes(stream.begin() + static_cast<long>(cut), stream.end()));
        scheduler.runUntilIdle();
        ASSERT_EQ(midi.emitted.size(), 2u) << "cut at " << cut;
        EXPECT_EQ(midi.emitted[0].second, bytes({0x90, 0x40, 0x7F}));
        EXPECT_EQ(midi.emitted[1].second, bytes({0xF0, 0xF7}));
        EXPECT_EQ(bridge->visibleState().ipadName, "Pad");
        EXPECT_FALSE(connection->cancelled());
    }
}

TEST_F(ReceiveLoopTest, OneByteAtATimeReadsTheSameFrames) {
    const Bytes stream = concat({frame(1, "Slow"), frame(0, "\xB0\x0C\x00")});
    for (std::uint8_t byte : stream) {
        tablet->feed({byte});
        scheduler.runUntilIdle();
    }
    EXPECT_EQ(bridge->visibleState().ipadName, "Slow");
    ASSERT_EQ(midi.emitted.size(), 1u);
}

// A stream that ends anywhere inside a frame closes the connection and that frame is not
// handled; frames that were complete before the cut are.
TEST_F(ReceiveLoopTest, TruncationAtEveryOffsetClosesWithoutHandlingThePartialFrame) {
    const Bytes first = frame(0, "\x90\x3C\x7F");
    const Bytes second = frame(0, "\x80\x3C\x00\x80");
    const Bytes stream = concat({first, second});
    for (std::size_t cut = 0; cut < stream.size(); ++cut) {
        auto connection = connectTablet();
        midi.emitted.clear();
        connection->feed(Bytes(stream.begin(), stream.begin() + static_cast<long>(cut)));
        scheduler.runUntilIdle();
        connection->finishSending();
        scheduler.runUntilIdle();
        EXPECT_TRUE(connection->cancelled()) << "cut at " << cut;
        EXPECT_EQ(midi.emitted.size(), cut >= first.size() ? 1u : 0u) << "cut at " << cut;
        EXPECT_FALSE(connection->readPending());
    }
}

TEST_F(ReceiveLoopTest, PeerFinishedWithAZeroLengthFrameHandlesItThenCloses) {
    tablet->feedAndFinish(bytes({0x01, 0x00, 0x00}));
    scheduler.runUntilIdle();
    EXPECT_EQ(bridge->visibleState().ipadName, std::nullopt)
        << "the closed current connection clears the name";
    EXPECT_EQ(log.lines(), std::vector<std::string>{"iPad connected: "});
    EXPECT_TRUE(tablet->cancelled());
}

TEST_F(ReceiveLoopTest, PeerFinishedAfterAPayloadHandlesItThenCloses) {
    tablet->feedAndFinish(frame(0, "\x90\x3C\x7F"));
    scheduler.runUntilIdle();
    ASSERT_EQ(midi.emitted.size(), 1u);
    EXPECT_TRUE(tablet->cancelled());
    EXPECT_FALSE(tablet->readPending());
}

TEST_F(ReceiveLoopTest, ReadErrorClosesWithoutHandling) {
    tablet->feed(bytes({0x01, 0x00}));
    tablet->failRead(std::make_error_code(std::errc::connection_reset));
    scheduler.runUntilIdle();
    EXPECT_TRUE(tablet->cancelled());
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(ReceiveLoopTest, HelloOnAReplacedConnectionIsIgnored) {
    // The hello is already in flight when the newer tablet takes over.
    auto newer = postTabletConnect();
    tablet->feed(frame(1, "Old"));
    scheduler.runUntilIdle();
    EXPECT_EQ(bridge->visibleState().ipadName, "iPad");
    EXPECT_TRUE(log.lines().empty());
    EXPECT_TRUE(tablet->cancelled());
    EXPECT_FALSE(newer->cancelled());

    // Nor can it take the name back once the newer tablet has gone.
    newer->feed(frame(1, "New"));
    scheduler.runUntilIdle();
    newer->cancel();
    scheduler.runUntilIdle();
    EXPECT_EQ(bridge->visibleState().ipadName, std::nullopt);
}

TEST_F(ReceiveLoopTest, BridgeGoneCancelsTheConnectionAtItsNextRead) {
    bridge.reset();
    tablet->feed(frame(1, "Late"));
    scheduler.runUntilIdle();
    EXPECT_TRUE(tablet->cancelled());
    EXPECT_TRUE(log.lines().empty());
}

}  // namespace
