#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <optional>
#include <string>
#include <vector>

#include "support/bridge_fixture.hpp"

namespace {

using testing_support::bytes;
using testing_support::FakeConnection;
using testing_support::SentFrame;
using Bytes = std::vector<std::uint8_t>;

// A run whose every byte tells where it sits, so a lost or moved byte shows.
Bytes pattern(std::size_t size) {
    Bytes out(size);
    for (std::size_t index = 0; index < size; ++index)
        out[index] = static_cast<std::uint8_t>(index * 7 + index / 251);
    return out;
}

std::vector<SentFrame> midiFrames(const FakeConnection& tablet) {
    std::vector<SentFrame> out;
    for (auto& sent : tablet.sentFrames()) {
        if (sent.type == 0)
            out.push_back(sent);
    }
    return out;
}

class MidiRelayTest : public testing_support::BridgeFixture {
  protected:
    platform::MidiObjectRef sourceRef() const {
        for (const auto& [ref, endpoint] : midi.endpoints) {
            if (endpoint.isSource)
                return ref;
        }
        return 0;
    }
    const testing_support::FakeMidi::Endpoint& endpoint(bool isSource) {
        for (const auto& [ref, found] : midi.endpoints) {
            if (found.isSource == isSource)
                return found;
        }
        throw std::logic_error("no such endpoint");
    }
};

TEST_F(MidiRelayTest, StartMakesTheClientAndBothEndpointsUnderTheirNames) {
    startListening();
    EXPECT_EQ(midi.clientName, "Brisvane Velmora");
    ASSERT_EQ(midi.endpoints.size(), 2u);
    EXPECT_EQ(endpoint(true).name, "QX Velmora");
    EXPECT_EQ(endpoint(false).name, "QX Velmora");
}

TEST_F(MidiRelayTest, PacketsOfOneListReachTheTabletAsOneFrame) {
    startListening();
    auto tablet = connectTablet();
    midi.sendToDestination({{0x90, 0x3C, 0x7F}, {0xB0, 0x0F, 0x01}, {0xB0, 0x2F, 0x42}});
    scheduler.runUntilIdle();
    const auto frames = midiFrames(*tablet);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].payload, bytes({0x90, 0x3C, 0x7F, 0xB0, 0x0F, 0x01, 0xB0, 0x2F, 0x42}));
}

TEST_F(MidiRelayTest, BytesPassUnparsedAndListsKeepTheirOrder) {
    startListening();
    auto tablet = connectTablet();
    // Running status, a lone data byte, a SysEx cut in two and a stray real-time byte.
    midi.sendToDestination({{0x90, 0x3C, 0x7F, 0x3E, 0x00}, {0x45}});
    midi.sendToDestination({{0xF0, 0x00, 0x66}, {0xF8}, {0x05, 0xF7}});
    scheduler.runUntilIdle();
    const auto frames = midiFrames(*tablet);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].payload, bytes({0x90, 0x3C, 0x7F, 0x3E, 0x00, 0x45}));
    EXPECT_EQ(frames[1].payload, bytes({0xF0, 0x00, 0x66, 0xF8, 0x05, 0xF7}));
}

TEST_F(MidiRelayTest, ListsWithoutBytesSendNothing) {
    startListening();
    auto tablet = connectTablet();
    midi.sendToDestination({});
    midi.sendToDestination({{}, {}});
    scheduler.runUntilIdle();
    EXPECT_TRUE(midiFrames(*tablet).empty());
}

struct ChunkCase {
    std::size_t size;
    std::vector<std::size_t> frames;
};

class MidiChunkingTest : public MidiRelayTest, public testing::WithParamInterface<ChunkCase> {};

TEST_P(MidiChunkingTest, LongRunsAreSplitAt60000BytesInOrder) {
    startListening();
    auto tablet = connectTablet();
    const Bytes run = pattern(GetParam().size);
    // Split across packets at an odd place, which must not matter.
    const std::size_t cut = run.size() / 3;
    midi.sendToDestination({Bytes(run.begin(), run.begin() + static_cast<std::ptrdiff_t>(cut)),
                            Bytes(run.begin() + static_cast<std::ptrdiff_t>(cut), run.end())});
    scheduler.runUntilIdle();

    const auto frames = midiFrames(*tablet);
    std::vector<std::size_t> sizes;
    Bytes joined;
    for (const auto& sent : frames) {
        sizes.push_back(sent.payload.size());
        joined.insert(joined.end(), sent.payload.begin(), sent.payload.end());
    }
    EXPECT_EQ(sizes, GetParam().frames);
    EXPECT_EQ(joined, run);
}

INSTANTIATE_TEST_SUITE_P(Sizes, MidiChunkingTest,
                         testing::Values(ChunkCase{1, {1}}, ChunkCase{59999, {59999}},
                                         ChunkCase{60000, {60000}}, ChunkCase{60001, {60000, 1}},
                                         ChunkCase{65536, {60000, 5536}},
                                         ChunkCase{2 * 60000 + 5, {60000, 60000, 5}}),
                         [](const auto& param) { return std::to_string(param.param.size); });

// Where the MIDI service hands over the DAW's bytes decides when they leave: on the network
// queue itself they go out before the hand-over returns, unless a task waits there ahead of
// them; from the service's own thread they wait for the queue's turn.
struct DeliveryCase {
    std::string name;
    bool onNetworkQueue;
    bool taskWaiting;
    std::size_t sentWhenDeliveryReturns;
};

class DawDeliveryTest : public MidiRelayTest, public testing::WithParamInterface<DeliveryCase> {};

TEST_P(DawDeliveryTest, BytesLeaveAtOnceOnlyWhenNothingWaitsAheadOnTheNetworkQueue) {
    const DeliveryCase& test = GetParam();
    startListening();
    auto tablet = connectTablet();
    std::optional<std::size_t> sentWhenReturned;
    std::optional<std::size_t> seenByWaitingTask;
    const auto deliver = [&] {
        if (test.taskWaiting)
            netQueue.post([&] { seenByWaitingTask = midiFrames(*tablet).size(); });
        midi.sendToDestination({{0x90, 0x3C, 0x7F}});
        sentWhenReturned = midiFrames(*tablet).size();
    };
    if (test.onNetworkQueue)
        netQueue.post(deliver);
    else
        deliver();
    scheduler.runUntilIdle();

    EXPECT_EQ(sentWhenReturned, test.sentWhenDeliveryReturns);
    if (test.taskWaiting) {
        EXPECT_EQ(seenByWaitingTask, 0u) << "the waiting task runs before the bytes leave";
    }
    ASSERT_EQ(midiFrames(*tablet).size(), 1u);
    EXPECT_EQ(midiFrames(*tablet)[0].payload, bytes({0x90, 0x3C, 0x7F}));
}

INSTANTIATE_TEST_SUITE_P(Places, DawDeliveryTest,
                         testing::Values(DeliveryCase{"FromTheMidiServicesThread", false, false, 0},
                                         DeliveryCase{"OnTheNetworkQueue", true, false, 1},
                                         DeliveryCase{"OnTheNetworkQueueBehindAWaitingTask", true,
                                                      true, 0}),
                         [](const auto& param) { return param.param.name; });

TEST_F(MidiRelayTest, BytesFromTheDawWithoutATabletAreDroppedNotQueued) {
    startListening();
    midi.sendToDestination({{0x90, 0x3C, 0x7F}});
    scheduler.runUntilIdle();
    auto tablet = connectTablet();
    scheduler.runUntilIdle();
    EXPECT_TRUE(midiFrames(*tablet).empty());

    midi.sendToDestination({{0x80, 0x3C, 0x00}});
    scheduler.runUntilIdle();
    ASSERT_EQ(midiFrames(*tablet).size(), 1u);
    EXPECT_EQ(midiFrames(*tablet)[0].payload, bytes({0x80, 0x3C, 0x00}));
}

TEST_F(MidiRelayTest, ReadCallbackAfterTheBridgeIsGoneDoesNothing) {
    startListening();
    auto tablet = connectTablet();
    bridge.reset();
    midi.sendToDestination({{0x90, 0x3C, 0x7F}});
    scheduler.runUntilIdle();
    EXPECT_TRUE(midiFrames(*tablet).empty());
}

TEST_F(MidiRelayTest, TabletMidiIsEmittedFromTheSourceAsOneRun) {
    startListening();
    auto tablet = connectTablet();
    const Bytes run = pattern(300);
    Bytes message{0x00, 0x01, 0x2C};
    message.insert(message.end(), run.begin(), run.end());
    tablet->feed(message);
    tablet->feed(bytes({0x00, 0x00, 0x00}));
    scheduler.runUntilIdle();
    ASSERT_EQ(midi.emitted.size(), 1u);
    EXPECT_EQ(midi.emitted[0].first, sourceRef());
    EXPECT_EQ(midi.emitted[0].second, run);
}

TEST_F(MidiRelayTest, ANewTabletsMidiStartsANewStreamAndTheSameTabletsDoesNot) {
    startListening();
    const Bytes frame{0x00, 0x00, 0x02, 0x90, 0x3C};
    auto first = connectTablet();
    first->feed(frame);
    first->feed(frame);
    scheduler.runUntilIdle();
    EXPECT_EQ(midi.restarts, (std::vector<platform::MidiObjectRef>{sourceRef()}));

    auto second = connectTablet();
    second->feed(frame);
    scheduler.runUntilIdle();
    EXPECT_EQ(midi.restarts, (std::vector<platform::MidiObjectRef>{sourceRef(), sourceRef()}));
    EXPECT_EQ(midi.emitted.size(), 3u);
}

TEST_F(MidiRelayTest, ANewTabletDropsWhatTheLastOneLeftWaitingBeforeItsOwnMidi) {
    startListening();
    const Bytes frame{0x00, 0x00, 0x02, 0x90, 0x3C};
    auto first = connectTablet();
    first->feed(frame);
    scheduler.runUntilIdle();
    auto second = connectTablet();
    second->feed(frame);
    scheduler.runUntilIdle();
    // Each tablet's arrival drops what waits, before any of its own MIDI is emitted.
    using Drop = std::pair<platform::MidiObjectRef, std::size_t>;
    EXPECT_EQ(midi.drops, (std::vector<Drop>{{sourceRef(), 0}, {sourceRef(), 1}}));
    EXPECT_EQ(midi.emitted.size(), 2u);
}

TEST_F(MidiRelayTest, AReplacedTabletsMidiNoLongerReachesTheDaw) {
    startListening();
    const Bytes frame{0x00, 0x00, 0x02, 0x90, 0x3C};
    auto first = connectTablet();
    auto second = connectTablet();
    first->feed(frame);  // still arriving before it is closed
    second->feed(frame);
    scheduler.runUntilIdle();
    EXPECT_EQ(midi.emitted.size(), 1u);
}

// The unique-ID rules at start, for either endpoint.
struct IdCase {
    const char* name;
    std::optional<std::int64_t> stored;  // nothing: no key at all
    bool refused = false;                // another MIDI object holds the stored ID
    bool readFails = false;
    std::optional<std::int32_t> expectedId;      // on the endpoint afterwards
    std::optional<std::int64_t> expectedStored;  // under the key afterwards
    int expectedWrites = 0;
};

class UniqueIdTest : public MidiRelayTest, public testing::WithParamInterface<IdCase> {};

TEST_P(UniqueIdTest, RestoresOrStores) {
    const IdCase& test = GetParam();
    for (const char* key : {"sourceID", "destinationID"}) {
        if (test.stored)
            defaults.values[key] = *test.stored;
    }
    if (test.refused && test.stored)
        midi.takenIds.insert(static_cast<std::int32_t>(static_cast<std::uint32_t>(*test.stored)));
    midi.failIdRead = test.readFails;
    bridge->start();
    scheduler.runUntilIdle();

    // The fake hands out -12345 to the source first, then -12344 to the destination.
    const std::int32_t systemIds[] = {-12345, -12344};
    int index = 0;
    for (const char* key : {"sourceID", "destinationID"}) {
        SCOPED_TRACE(key);
        const bool isSource = index == 0;
        const std::int32_t system = systemIds[index++];
        EXPECT_EQ(endpoint(isSource).uniqueId, test.expectedId.value_or(system));
        const auto found = defaults.values.find(std::string(key));
        const std::optional<std::int64_t> stored =
            found == defaults.values.end() ? std::nullopt : std::optional(found->second);
        EXPECT_EQ(stored, test.expectedStored ? test.expectedStored
                          : test.readFails    ? test.stored
                                              : std::optional<std::int64_t>(system));
    }
    EXPECT_EQ(defaults.writes, test.expectedWrites);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UniqueIdTest,
    testing::Values(
        // No stored ID: the system's is stored, sign-extended.
        IdCase{"first_launch", std::nullopt, false, false, std::nullopt, std::nullopt, 2},
        IdCase{"stored_id_is_set_and_not_rewritten", 424242, false, false, 424242, 424242, 0},
        IdCase{"negative_id_stored_sign_extended", -7, false, false, -7, -7, 0},
        // The low 32 bits of 0xFFFFFFFF are -1 as a signed 32-bit ID.
        IdCase{"low_32_bits_read_as_signed", 0xFFFFFFFFll, false, false, -1, 0xFFFFFFFFll, 0},
        IdCase{"high_bits_ignored", 0x500000007ll, false, false, 7, 0x500000007ll, 0},
        // Low 32 bits of 0 mean "none stored".
        IdCase{"low_bits_zero_counts_as_none", 0x100000000ll, false, false, std::nullopt,
               std::nullopt, 2},
        IdCase{"refused_id_is_replaced_by_the_endpoints", 99, true, false, std::nullopt,
               std::nullopt, 2},
        IdCase{"failed_read_stores_nothing", std::nullopt, false, true, std::nullopt, std::nullopt,
               0},
        IdCase{"refused_and_failed_read_keeps_the_old_value", 99, true, true, std::nullopt, 99, 0}),
    [](const auto& param) { return std::string(param.param.name); });

TEST_F(MidiRelayTest, IdStoredAtFirstLaunchIsSetBackAtTheNext) {
    bridge->start();
    scheduler.runUntilIdle();
    const auto firstSource = endpoint(true).uniqueId;
    const auto firstDestination = endpoint(false).uniqueId;

    // The next launch: new endpoints, to which the service hands out other IDs.
    midi.endpoints.clear();
    auto next = bridge::Bridge::make(identity, services());
    next->start();
    scheduler.runUntilIdle();
    ASSERT_EQ(midi.endpoints.size(), 2u);
    EXPECT_EQ(endpoint(true).uniqueId, firstSource);
    EXPECT_EQ(endpoint(false).uniqueId, firstDestination);
    EXPECT_EQ(defaults.writes, 2);
}

TEST_F(MidiRelayTest, ProblemsOfTheMidiServiceAreShownAndCleared) {
    startListening();
    const int before = changes;
    midi.reportProblem("JACK server not running");
    scheduler.runUntilIdle();
    EXPECT_EQ(bridge->visibleState().midiProblem, "JACK server not running");
    EXPECT_EQ(bridge->visibleState().midiProblem, "JACK server not running");
    EXPECT_EQ(changes, before + 1);

    // The same news again changes nothing.
    midi.reportProblem("JACK server not running");
    scheduler.runUntilIdle();
    EXPECT_EQ(changes, before + 1);

    midi.reportProblem(std::nullopt);
    scheduler.runUntilIdle();
    EXPECT_EQ(bridge->visibleState().midiProblem, std::nullopt);
    EXPECT_EQ(changes, before + 2);
}

TEST_F(MidiRelayTest, ProblemPresentAtStartIsShownAndTheRelayStillListens) {
    midi.reportProblem("JACK server not running");
    startListening();
    EXPECT_EQ(bridge->visibleState(),
              (bridge::VisibleState{std::nullopt, true, std::nullopt, "JACK server not running"}));
}

}  // namespace
