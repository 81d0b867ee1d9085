#include <gtest/gtest.h>

#include <jack/metadata.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <future>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "jack_agent.hpp"
#include "jack_peer.hpp"
#include "jack_test_server.hpp"
#include "platform/linux/jack_midi.hpp"
#include "platform/linux/plist_defaults.hpp"
#include "support/temporary_folder.hpp"

namespace {

using jack_integration::Bytes;
using jack_integration::JackAgent;
using jack_integration::JackPeer;
using jack_integration::JackTestServer;
using namespace std::chrono_literals;

constexpr auto patience = 10s;
const std::string agentClient = "Brisvane Velmora";
const std::string sourcePort = agentClient + ":QX Velmora out";
const std::string destinationPort = agentClient + ":QX Velmora in";

Bytes sysex(std::size_t size) {
    Bytes out(size, 0x00);
    out.front() = 0xF0;
    for (std::size_t index = 1; index + 1 < size; ++index)
        out[index] = static_cast<std::uint8_t>((index * 37) & 0x7F);
    if (size > 1)
        out.back() = 0xF7;
    return out;
}

// Runs of any bytes at all, status or not, of sizes from 1 to `largest`.
std::vector<Bytes> randomRuns(std::size_t count, std::size_t largest, unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<std::size_t> size(1, largest);
    std::uniform_int_distribution<int> byte(0, 255);
    std::vector<Bytes> runs;
    for (std::size_t index = 0; index < count; ++index) {
        Bytes run(size(random));
        for (auto& value : run)
            value = static_cast<std::uint8_t>(byte(random));
        runs.push_back(std::move(run));
    }
    return runs;
}

struct RelayCase {
    const char* name;
    std::vector<Bytes> runs;
};

std::vector<RelayCase> relayCases() {
    return {
        {"running status", {{0x90, 0x3C, 0x7F, 0x3E, 0x7F, 0x40, 0x00}, {0x3C, 0x00}}},
        {"incomplete messages", {{0x90, 0x3C}, {0xB0}, {0x7F}}},
        {"real-time byte inside a message", {{0x90, 0xF8, 0x3C, 0x7F}}},
        {"SysEx of 1 byte", {{0xF0}}},
        {"SysEx of 2 bytes", {sysex(2)}},
        {"SysEx of 300 bytes", {sysex(300)}},
        {"SysEx of 64 KiB", {sysex(64 * 1024)}},
        {"random runs", randomRuns(120, 3000, 7)},
    };
}

class MidiOverJackTest : public testing::Test {
  protected:
    void SetUp() override { VELMORA_START_JACK(server); }

    std::unique_ptr<JackAgent> launch() { return std::make_unique<JackAgent>(defaultsPath); }

    // The DAW's side, connected to the agent's two ports.
    std::unique_ptr<JackPeer> connectedPeer() {
        auto peer = std::make_unique<JackPeer>();
        EXPECT_TRUE(peer->ok());
        if (peer->ok()) {
            auto connected = peer->connectTo(agentClient);
            EXPECT_TRUE(connected) << connected.fail().reason;
        }
        return peer;
    }

    std::int64_t stored(const char* key) {
        return platform::linux_backend::PlistDefaults(defaultsPath).integerForKey(key);
    }

    JackTestServer server;
    testing_support::TemporaryFolder folder;
    std::string defaultsPath = folder / "config/velmora/defaults.plist";
};

TEST_F(MidiOverJackTest, PortsAppearUnderTheClientWithTheDisplayedNameAndTheirIds) {
    auto agent = launch();
    agent->start();
    JackPeer peer;
    ASSERT_TRUE(peer.ok());

    EXPECT_EQ(agent->jack.jackClientName(), agentClient);
    auto ports = peer.midiPortsOf(agentClient);
    std::sort(ports.begin(), ports.end());
    EXPECT_EQ(ports, (std::vector<std::string>{destinationPort, sourcePort}));
    const auto flags = [&](const std::string& name) {
        return jack_port_flags(jack_port_by_name(peer.client(), name.c_str()));
    };
    EXPECT_TRUE(flags(sourcePort) & JackPortIsOutput) << "the DAW receives from the source";
    EXPECT_TRUE(flags(destinationPort) & JackPortIsInput) << "the DAW sends to the destination";
    EXPECT_EQ(peer.property(sourcePort, JACK_METADATA_PRETTY_NAME), "QX Velmora");
    EXPECT_EQ(peer.property(destinationPort, JACK_METADATA_PRETTY_NAME), "QX Velmora");

    // The IDs the ports carry are the ones stored for the next launch.
    const auto sourceId = stored("sourceID");
    const auto destinationId = stored("destinationID");
    EXPECT_NE(sourceId, 0);
    EXPECT_NE(destinationId, 0);
    EXPECT_NE(sourceId, destinationId);
    using platform::linux_backend::uniqueIdMetadataKey;
    EXPECT_EQ(peer.property(sourcePort, uniqueIdMetadataKey), std::to_string(sourceId));
    EXPECT_EQ(peer.property(destinationPort, uniqueIdMetadataKey), std::to_string(destinationId));
    EXPECT_EQ(agent->bridge->midiProblem(), std::nullopt);
}

TEST_F(MidiOverJackTest, DawBytesReachTheTabletByteExactInOrder) {
    auto agent = launch();
    agent->start();
    agent->connectTablet();
    auto peer = connectedPeer();
    ASSERT_FALSE(HasFailure());

    for (const auto& test : relayCases()) {
        SCOPED_TRACE(test.name);
        for (const auto& run : test.runs)
            peer->sendRun(run);
        const Bytes expected = jack_integration::joined(test.runs);
        const auto frames = agent->takeTabletMidi(expected.size(), patience);
        EXPECT_EQ(jack_integration::joined(frames), expected);
        for (const auto& frame : frames) {
            EXPECT_FALSE(frame.empty());
            EXPECT_LE(frame.size(), 60000u);
        }
    }
}

TEST_F(MidiOverJackTest, ThreeEventsOfOneCycleReachTheTabletAsOneFrame) {
    auto agent = launch();
    agent->start();
    agent->connectTablet();
    auto peer = connectedPeer();
    ASSERT_FALSE(HasFailure());

    peer->sendList({{0x90, 0x3C, 0x7F}, {0x90, 0x3E, 0x7F}, {0x90, 0x40, 0x7F}});
    const auto frames = agent->takeTabletMidi(9, patience);
    EXPECT_EQ(frames, (std::vector<Bytes>{{0x90, 0x3C, 0x7F, 0x90, 0x3E, 0x7F, 0x90, 0x40, 0x7F}}));
}

TEST_F(MidiOverJackTest, TabletBytesReachTheDawByteExactInOrder) {
    auto agent = launch();
    agent->start();
    agent->connectTablet();
    auto peer = connectedPeer();
    ASSERT_FALSE(HasFailure());

    for (const auto& test : relayCases()) {
        SCOPED_TRACE(test.name);
        for (const auto& run : test.runs) {
            // A frame holds at most 65535 bytes; a longer run takes two.
            for (std::size_t offset = 0; offset < run.size(); offset += 65535) {
                const auto end = std::min(run.size(), offset + 65535);
                agent->sendFromTablet(Bytes(run.begin() + static_cast<std::ptrdiff_t>(offset),
                                            run.begin() + static_cast<std::ptrdiff_t>(end)));
            }
        }
        const Bytes expected = jack_integration::joined(test.runs);
        EXPECT_EQ(jack_integration::joined(peer->takeReceived(expected.size(), patience)),
                  expected);
    }
}

TEST_F(MidiOverJackTest, ATabletFrameIsOneEventAtTheStartOfTheNextCycle) {
    auto agent = launch();
    agent->start();
    agent->connectTablet();
    auto peer = connectedPeer();
    ASSERT_FALSE(HasFailure());

    const Bytes run = sysex(300);
    agent->sendFromTablet(run);
    const auto events = peer->takeReceived(run.size(), patience);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].frame, 0u);
    EXPECT_EQ(events[0].bytes, run);
}

TEST_F(MidiOverJackTest, BurstsOf64KiBPassBothWaysAtOnce) {
    auto agent = launch();
    agent->start();
    agent->connectTablet();
    auto peer = connectedPeer();
    ASSERT_FALSE(HasFailure());

    const Bytes toTablet = jack_integration::joined(randomRuns(64, 1024, 11));
    const Bytes toDaw = jack_integration::joined(randomRuns(64, 1024, 12));
    ASSERT_GT(toTablet.size(), 16u * 1024);
    peer->sendRun(toTablet);
    for (std::size_t offset = 0; offset < toDaw.size(); offset += 1024) {
        const auto end = std::min(toDaw.size(), offset + 1024);
        agent->sendFromTablet(Bytes(toDaw.begin() + static_cast<std::ptrdiff_t>(offset),
                                    toDaw.begin() + static_cast<std::ptrdiff_t>(end)));
    }
    EXPECT_EQ(jack_integration::joined(agent->takeTabletMidi(toTablet.size(), patience)), toTablet);
    EXPECT_EQ(jack_integration::joined(peer->takeReceived(toDaw.size(), patience)), toDaw);
}

TEST_F(MidiOverJackTest, DawBytesWithoutATabletAreDroppedNotQueued) {
    auto agent = launch();
    agent->start();
    auto peer = connectedPeer();
    ASSERT_FALSE(HasFailure());

    peer->sendRun({0x90, 0x3C, 0x7F});
    // The bytes have reached the relay and met no tablet.
    ASSERT_TRUE(agent->waitForDeliveries(1, patience));
    agent->connectTablet();
    peer->sendRun({0x80, 0x3C, 0x00});
    const auto frames = agent->takeTabletMidi(3, patience);
    EXPECT_EQ(frames, (std::vector<Bytes>{{0x80, 0x3C, 0x00}}));
}

TEST_F(MidiOverJackTest, UniqueIdsAreStoredAtFirstLaunchAndRestoredAtTheNext) {
    std::int64_t sourceId = 0;
    std::int64_t destinationId = 0;
    {
        auto first = launch();
        first->start();
        sourceId = stored("sourceID");
        destinationId = stored("destinationID");
        ASSERT_NE(sourceId, 0);
        ASSERT_NE(destinationId, 0);
    }
    auto next = launch();
    next->start();
    JackPeer peer;
    ASSERT_TRUE(peer.ok());
    using platform::linux_backend::uniqueIdMetadataKey;
    EXPECT_EQ(peer.property(sourcePort, uniqueIdMetadataKey), std::to_string(sourceId));
    EXPECT_EQ(peer.property(destinationPort, uniqueIdMetadataKey), std::to_string(destinationId));
    EXPECT_EQ(stored("sourceID"), sourceId);
    EXPECT_EQ(stored("destinationID"), destinationId);
}

// After a move to Applications the copy starts while this program is still running. Had this
// program kept its ports, the copy would find its stored IDs taken and store new ones for good.
TEST_F(MidiOverJackTest, IdsSurviveAMoveBecauseTheOldProgramLetsGoBeforeTheCopyStarts) {
    auto old = launch();
    old->start();
    const auto sourceId = stored("sourceID");
    const auto destinationId = stored("destinationID");
    ASSERT_NE(sourceId, 0);

    std::promise<void> released;
    jack_integration::runOn(old->mainQueue, [&] {
        old->bridge->releaseForCopy([&released] { released.set_value(); });
    });
    ASSERT_EQ(released.get_future().wait_for(patience), std::future_status::ready);

    auto copy = launch();
    copy->start();
    JackPeer peer;
    ASSERT_TRUE(peer.ok());
    using platform::linux_backend::uniqueIdMetadataKey;
    EXPECT_EQ(peer.property(sourcePort, uniqueIdMetadataKey), std::to_string(sourceId));
    EXPECT_EQ(peer.property(destinationPort, uniqueIdMetadataKey), std::to_string(destinationId));
    EXPECT_EQ(stored("sourceID"), sourceId);
    EXPECT_EQ(stored("destinationID"), destinationId);
}

TEST_F(MidiOverJackTest, AStoredIdThatAnotherPortHoldsIsReplacedByThePorts) {
    {
        platform::linux_backend::PlistDefaults defaults(defaultsPath);
        defaults.setInteger(777001, "sourceID");
        defaults.setInteger(-888002, "destinationID");
    }
    JackPeer other;
    ASSERT_TRUE(other.ok());
    using platform::linux_backend::uniqueIdMetadataKey;
    ASSERT_EQ(jack_set_property(other.client(), jack_port_uuid(other.output()), uniqueIdMetadataKey,
                                "777001", nullptr),
              0);

    auto agent = launch();
    agent->start();
    const auto sourceId = stored("sourceID");
    EXPECT_NE(sourceId, 777001);
    EXPECT_NE(sourceId, 0);
    EXPECT_EQ(other.property(sourcePort, uniqueIdMetadataKey), std::to_string(sourceId));
    // The destination's stored ID was free and is used as it was.
    EXPECT_EQ(stored("destinationID"), -888002);
    EXPECT_EQ(other.property(destinationPort, uniqueIdMetadataKey), "-888002");
}

// SIGTERM is an orderly stop; SIGKILL a server that dies under the agent.
class JackServerRestartTest : public MidiOverJackTest, public testing::WithParamInterface<int> {};

TEST_P(JackServerRestartTest, TheAgentWaitsForTheServerAndComesBackByItself) {
    auto agent = launch();
    agent->start();
    agent->connectTablet();
    auto peer = connectedPeer();
    ASSERT_FALSE(HasFailure());
    peer->sendRun({0x90, 0x3C, 0x7F});
    ASSERT_EQ(jack_integration::joined(agent->takeTabletMidi(3, patience)),
              (Bytes{0x90, 0x3C, 0x7F}));
    const auto sourceId = stored("sourceID");
    const auto destinationId = stored("destinationID");

    peer.reset();
    server.stop(GetParam());
    EXPECT_TRUE(agent->waitForProblem("JACK server not running", patience));
    // Tablet MIDI meanwhile has nowhere to go and does no harm.
    agent->sendFromTablet({0x90, 0x01, 0x02});

    VELMORA_START_JACK(server);
    EXPECT_TRUE(agent->waitForProblem(std::nullopt, patience));
    peer = connectedPeer();
    ASSERT_FALSE(HasFailure());
    using platform::linux_backend::uniqueIdMetadataKey;
    EXPECT_EQ(peer->property(sourcePort, JACK_METADATA_PRETTY_NAME), "QX Velmora");
    EXPECT_EQ(peer->property(destinationPort, JACK_METADATA_PRETTY_NAME), "QX Velmora");
    EXPECT_EQ(peer->property(sourcePort, uniqueIdMetadataKey), std::to_string(sourceId));
    EXPECT_EQ(peer->property(destinationPort, uniqueIdMetadataKey), std::to_string(destinationId));

    // Both ways work again, and what was sent while the server was away does not turn up.
    peer->sendRun({0x80, 0x3C, 0x00});
    EXPECT_EQ(jack_integration::joined(agent->takeTabletMidi(3, patience)),
              (Bytes{0x80, 0x3C, 0x00}));
    agent->sendFromTablet({0xB0, 0x0F, 0x01});
    EXPECT_EQ(jack_integration::joined(peer->takeReceived(3, patience)), (Bytes{0xB0, 0x0F, 0x01}));

    const auto lines = agent->logLines();
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "MIDI: the JACK server went away; looking for it again"),
              lines.end());
    EXPECT_EQ(
        std::count(lines.begin(), lines.end(), "MIDI: on the JACK server as \"Brisvane Velmora\""),
        2);
}

INSTANTIATE_TEST_SUITE_P(Signals, JackServerRestartTest, testing::Values(SIGTERM, SIGKILL),
                         [](const auto& param) {
                             return std::string(param.param == SIGTERM ? "Stopped" : "Killed");
                         });

TEST_F(MidiOverJackTest, AServerMissingAtStartIsWaitedFor) {
    server.stop(SIGTERM);
    auto agent = launch();
    agent->start();
    EXPECT_TRUE(agent->waitForProblem("JACK server not running", patience));
    const auto lines = agent->logLines();
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "MIDI: no JACK server is running; the ports appear once one starts"),
              lines.end());
    // IDs are kept all the same, and are the ones the ports get.
    const auto sourceId = stored("sourceID");
    ASSERT_NE(sourceId, 0);

    VELMORA_START_JACK(server);
    EXPECT_TRUE(agent->waitForProblem(std::nullopt, patience));
    agent->connectTablet();
    auto peer = connectedPeer();
    ASSERT_FALSE(HasFailure());
    using platform::linux_backend::uniqueIdMetadataKey;
    EXPECT_EQ(peer->property(sourcePort, uniqueIdMetadataKey), std::to_string(sourceId));
    peer->sendRun({0x90, 0x3C, 0x7F});
    EXPECT_EQ(jack_integration::joined(agent->takeTabletMidi(3, patience)),
              (Bytes{0x90, 0x3C, 0x7F}));
}

}  // namespace
