#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <jack/metadata.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <future>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "jack_agent.hpp"
#include "jack_peer.hpp"
#include "jack_test_server.hpp"
#include "platform/linux/files/plist_defaults.hpp"
#include "platform/linux/jack/jack_midi.hpp"
#include "server_texts.hpp"
#include "support/gate.hpp"
#include "support/midi_reference.hpp"
#include "support/temporary_folder.hpp"

extern char** environ;

namespace {

using jack_integration::Bytes;
using jack_integration::JackAgent;
using jack_integration::JackPeer;
using jack_integration::JackTestServer;
using namespace std::chrono_literals;

constexpr auto patience = 10s;
const std::string agentClient = "Brisvane Velmora";
using jack_integration::destinationPort;
using jack_integration::sourcePort;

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
        // A note-on of velocity 0, which PipeWire's JACK rewrites as a note-off unless told not to.
        {"the HUI ping", {{0x90, 0x00, 0x00}}},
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

// On the synchronous server all tests of the process share: there a late test client loses
// nothing, so exact sequences can be compared.
class MidiOverJackTest : public testing::Test {
  protected:
    void SetUp() override { VELMORA_START_JACK(server()); }
    virtual JackTestServer& server() { return jack_integration::sharedServer(); }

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

    testing_support::TemporaryFolder folder;
    std::string defaultsPath = folder / "config/velmora/defaults.plist";
};

TEST_F(MidiOverJackTest, PortsAppearUnderTheClientWithTheDisplayedNameAndTheirIds) {
    auto agent = launch();
    agent->start();
    JackPeer peer;
    ASSERT_TRUE(peer.ok());
    ASSERT_TRUE(peer.connectTo(agentClient));  // its ports are made on the backend's thread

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
    EXPECT_EQ(agent->bridge->visibleState().midiProblem, std::nullopt);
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
        EXPECT_EQ(jack_integration::joined(frames), expected) << peer->xrunNote();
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
    EXPECT_EQ(frames, (std::vector<Bytes>{{0x90, 0x3C, 0x7F, 0x90, 0x3E, 0x7F, 0x90, 0x40, 0x7F}}))
        << peer->xrunNote();
}

std::vector<Bytes> eventBytes(const std::vector<jack_integration::ReceivedEvent>& events) {
    std::vector<Bytes> out;
    for (const auto& event : events)
        out.push_back(event.bytes);
    return out;
}

std::size_t totalSize(const std::vector<Bytes>& events) {
    std::size_t size = 0;
    for (const auto& event : events)
        size += event.size();
    return size;
}

// Frames of well-formed MIDI as a tablet may send it: messages with and without running status,
// clock bytes inside them, SysEx, all cut into frames anywhere. `events` is what the DAW must
// get.
struct MixedStream {
    std::vector<Bytes> frames;
    std::vector<Bytes> events;
};

MixedStream mixedStream(std::size_t messages, unsigned seed) {
    std::mt19937 random(seed);
    const auto below = [&](int limit) {
        return std::uniform_int_distribution<int>(0, limit - 1)(random);
    };
    const auto data = [&] { return static_cast<std::uint8_t>(below(0x80)); };
    Bytes stream;
    MixedStream out;
    std::uint8_t running = 0;
    // Puts a message into the stream, with a clock byte somewhere inside now and then.
    const auto put = [&](const Bytes& message, bool dropStatus) {
        const std::size_t clockAt =
            below(4) == 0 ? 1 + static_cast<std::size_t>(below(static_cast<int>(message.size())))
                          : 0;
        for (std::size_t at = dropStatus ? 1 : 0; at < message.size(); ++at) {
            if (at == clockAt) {
                stream.push_back(0xF8);
                out.events.push_back({0xF8});
            }
            stream.push_back(message[at]);
        }
        out.events.push_back(message);
    };
    for (std::size_t count = 0; count < messages; ++count) {
        const int kind = below(10);
        if (kind < 7) {
            const auto status = static_cast<std::uint8_t>(0x80 + below(0x70));
            Bytes message{status, data()};
            if ((status & 0xE0) != 0xC0)
                message.push_back(data());
            put(message, status == running);
            running = status;
        } else if (kind < 9) {
            out.events.push_back({0xFE});
            stream.push_back(0xFE);
        } else {
            Bytes message{0xF0};
            for (int index = below(3000); index > 0; --index)
                message.push_back(data());
            message.push_back(0xF7);
            put(message, false);
            running = 0;
        }
    }
    for (std::size_t at = 0; at < stream.size();) {
        const std::size_t size =
            std::min(stream.size() - at, 1 + static_cast<std::size_t>(below(400)));
        out.frames.emplace_back(stream.begin() + static_cast<std::ptrdiff_t>(at),
                                stream.begin() + static_cast<std::ptrdiff_t>(at + size));
        at += size;
    }
    return out;
}

struct ToDawCase {
    const char* name;
    std::vector<Bytes> frames;
    std::vector<Bytes> events;
};

// In order, on one connection: each case leaves no running status or unfinished message behind.
std::vector<ToDawCase> toDawCases() {
    const auto mixed = mixedStream(600, 5);
    return {
        {"data bytes with no status", {{0x3C, 0x7F, 0x90, 0x3C, 0x7F}}, {{0x90, 0x3C, 0x7F}}},
        {"two messages in one frame",
         {{0xB0, 0x0F, 0x05, 0xB0, 0x2F, 0x43}},
         {{0xB0, 0x0F, 0x05}, {0xB0, 0x2F, 0x43}}},
        {"running status",
         {{0xB0, 0x0F, 0x06, 0x2F, 0x45}},
         {{0xB0, 0x0F, 0x06}, {0xB0, 0x2F, 0x45}}},
        {"a clock byte inside a message", {{0x90, 0x3C, 0xF8, 0x7F}}, {{0xF8}, {0x90, 0x3C, 0x7F}}},
        {"a message over two frames", {{0x90, 0x3C}, {0x7F}}, {{0x90, 0x3C, 0x7F}}},
        {"the HUI ping", {{0x90, 0x00, 0x00}}, {{0x90, 0x00, 0x00}}},
        {"SysEx of 16000 bytes", {sysex(16000)}, {sysex(16000)}},
        {"SysEx of 30000 bytes", {sysex(30000)}, {sysex(30000)}},
        {"mixed frames", mixed.frames, mixed.events},
    };
}

TEST_F(MidiOverJackTest, TabletMidiReachesTheDawOneCompleteMessagePerEvent) {
    auto agent = launch();
    agent->start();
    agent->connectTablet();
    auto peer = connectedPeer();
    ASSERT_FALSE(HasFailure());

    for (const auto& test : toDawCases()) {
        SCOPED_TRACE(test.name);
        for (const auto& frame : test.frames)
            agent->sendFromTablet(frame);
        const auto events = eventBytes(peer->takeReceived(totalSize(test.events), patience));
        EXPECT_EQ(testing_support::malformedMidiEvents(events), "") << peer->xrunNote();
        ASSERT_EQ(events.size(), test.events.size()) << peer->xrunNote();
        EXPECT_TRUE(events == test.events) << peer->xrunNote();
    }
    const auto lines = agent->logLines();
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "MIDI: 2 bytes from the tablet dropped, not part of a complete message"),
              lines.end());
}

// jack_midi_dump, a strict consumer that aborts on a malformed message, as a process of its own
// with its output in a file.
class MidiDump {
  public:
    MidiDump(const std::string& client, const std::string& outputPath) : outputPath_(outputPath) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outputPath.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
        std::string program = "jack_midi_dump";
        std::string name = client;
        char* argv[] = {program.data(), name.data(), nullptr};
        if (posix_spawnp(&pid_, argv[0], &actions, nullptr, argv, environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~MidiDump() { stop(); }
    bool running() const { return pid_ > 0; }
    // Ends it; false when it had ended on its own by then (an abort, for instance).
    bool stop() {
        if (pid_ <= 0)
            return false;
        int status = 0;
        const bool ranOn = ::waitpid(pid_, &status, WNOHANG) == 0;
        if (ranOn) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, &status, 0);
        }
        pid_ = -1;
        return ranOn;
    }
    // The events it printed: lines of "time: hex bytes".
    std::vector<std::string> lines() const {
        std::ifstream in(outputPath_);
        std::vector<std::string> out;
        for (std::string line; std::getline(in, line);) {
            if (line.find(": ") != std::string::npos)
                out.push_back(line.substr(line.find(": ") + 2));
        }
        return out;
    }

  private:
    std::string outputPath_;
    pid_t pid_ = -1;
};

std::string hexLine(const Bytes& event) {
    std::string out;
    char digits[4];
    for (const auto byte : event) {
        std::snprintf(digits, sizeof digits, "%02x ", byte);
        out += digits;
    }
    if (!out.empty())
        out.pop_back();
    return out;
}

TEST_F(MidiOverJackTest, JackMidiDumpPrintsEveryEventTheTabletSends) {
    auto agent = launch();
    agent->start();
    agent->connectTablet();
    JackPeer peer;
    ASSERT_TRUE(peer.ok());
    const std::string client = "velmora-dump-" + std::to_string(::getpid());
    MidiDump dump(client, folder / "dump.txt");
    ASSERT_TRUE(dump.running()) << "jack_midi_dump could not be started";
    const auto deadline = std::chrono::steady_clock::now() + 3 * patience;
    while (jack_connect(peer.client(), sourcePort.c_str(), (client + ":input").c_str()) != 0 &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    // PipeWire makes the link a little later.
    jack_port_t* input = nullptr;
    while ((input = jack_port_by_name(peer.client(), (client + ":input").c_str())) == nullptr ||
           jack_port_connected(input) == 0) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "jack_midi_dump never connected";
        std::this_thread::sleep_for(20ms);
    }

    // A link is up once something has come through it: active sensing, a real-time byte, which
    // leaves no running status behind.
    while (dump.lines().empty()) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "nothing reached jack_midi_dump";
        agent->sendFromTablet({0xFE});
        std::this_thread::sleep_for(50ms);
    }
    // Any still on their way when the count is taken are passed over at the end.
    std::this_thread::sleep_for(50ms);
    const std::size_t pings = dump.lines().size();

    // jack_midi_dump skips messages over 4096 bytes and drops what finds its queue of 100 full,
    // so the frames go one at a time, each once it has printed what came before.
    std::vector<Bytes> expected;
    Bytes stream;
    for (const auto& test : toDawCases()) {
        if (totalSize(test.events) > 4000 && test.events.size() == 1)
            continue;
        for (const auto& frame : test.frames) {
            agent->sendFromTablet(frame);
            stream.insert(stream.end(), frame.begin(), frame.end());
            const auto sofar = testing_support::referenceMidiEvents(stream, 64 * 1024).size();
            while (dump.lines().size() < pings + sofar &&
                   std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(1ms);
        }
        expected.insert(expected.end(), test.events.begin(), test.events.end());
    }
    EXPECT_TRUE(dump.stop()) << "jack_midi_dump ended by itself:\n"
                             << testing::PrintToString(dump.lines());
    auto lines = dump.lines();
    const auto isPing = [](const std::string& line) { return line.rfind("fe", 0) == 0; };
    lines.erase(lines.begin(), std::find_if_not(lines.begin(), lines.end(), isPing));
    ASSERT_EQ(lines.size(), expected.size()) << peer.xrunNote();
    for (std::size_t index = 0; index < lines.size(); ++index) {
        // The bytes, then what the message means.
        if (lines[index].rfind(hexLine(expected[index]), 0) != 0) {
            ADD_FAILURE() << "event " << index << ": " << lines[index].substr(0, 80) << " "
                          << peer.xrunNote();
            break;
        }
    }
}

TEST_F(MidiOverJackTest, ASysExLongerThanACycleHoldsLeavesInOrderedPieces) {
    auto agent = launch();
    agent->start();
    agent->connectTablet();
    auto peer = connectedPeer();
    ASSERT_FALSE(HasFailure());

    const Bytes run = sysex(100000);
    for (std::size_t offset = 0; offset < run.size(); offset += 65535) {
        const auto end = std::min(run.size(), offset + 65535);
        agent->sendFromTablet(Bytes(run.begin() + static_cast<std::ptrdiff_t>(offset),
                                    run.begin() + static_cast<std::ptrdiff_t>(end)));
    }
    agent->sendFromTablet({0x90, 0x3C, 0x7F});
    const auto events = eventBytes(peer->takeReceived(run.size() + 3, patience));
    ASSERT_GE(events.size(), 5u) << peer->xrunNote();
    EXPECT_EQ(testing_support::malformedMidiEvents(events), "") << peer->xrunNote();
    EXPECT_EQ(events.back(), (Bytes{0x90, 0x3C, 0x7F})) << peer->xrunNote();
    EXPECT_EQ(jack_integration::joined(std::vector<Bytes>(events.begin(), events.end() - 1)), run)
        << peer->xrunNote();
    for (const auto& event : events)
        EXPECT_LE(event.size(), 32u * 1024);
}

TEST_F(MidiOverJackTest, BytesThatMakeNoMessageAreToldAtMostOnceASecond) {
    auto agent = launch();
    agent->start();
    agent->connectTablet();
    auto peer = connectedPeer();
    ASSERT_FALSE(HasFailure());

    for (int frame = 0; frame < 50; ++frame)
        agent->sendFromTablet({0x01, 0x02, 0x03});
    agent->sendFromTablet({0x90, 0x3C, 0x7F});
    EXPECT_EQ(eventBytes(peer->takeReceived(3, patience)), (std::vector<Bytes>{{0x90, 0x3C, 0x7F}}))
        << peer->xrunNote();
    // The first frame's are told at once, the rest together when a second has passed.
    const auto dropLines = [&] {
        std::vector<std::string> found;
        for (const auto& line : agent->logLines())
            if (line.find("from the tablet dropped") != std::string::npos)
                found.push_back(line);
        return found;
    };
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (dropLines().size() < 2 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(dropLines(),
              (std::vector<std::string>{
                  "MIDI: 3 bytes from the tablet dropped, not part of a complete message",
                  "MIDI: 147 bytes from the tablet dropped, not part of a complete message"}));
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
    ASSERT_EQ(events.size(), 1u) << peer->xrunNote();
    EXPECT_EQ(events[0].frame, 0u);
    EXPECT_EQ(events[0].bytes, run) << peer->xrunNote();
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
    EXPECT_EQ(jack_integration::joined(agent->takeTabletMidi(toTablet.size(), patience)), toTablet)
        << peer->xrunNote();
    // Any bytes at all: what reaches the DAW is what the messages in them make.
    const Bytes expected =
        jack_integration::joined(testing_support::referenceMidiEvents(toDaw, 64 * 1024));
    const auto events = eventBytes(peer->takeReceived(expected.size(), patience));
    EXPECT_EQ(testing_support::malformedMidiEvents(events), "") << peer->xrunNote();
    EXPECT_EQ(jack_integration::joined(events), expected) << peer->xrunNote();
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
    EXPECT_EQ(frames, (std::vector<Bytes>{{0x80, 0x3C, 0x00}})) << peer->xrunNote();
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
    ASSERT_TRUE(peer.connectTo(agentClient));  // its ports are made on the backend's thread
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
    // The copy makes its ports on its backend's thread.
    ASSERT_TRUE(peer.connectTo(agentClient));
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
    // The backend's thread finds the ID taken when it makes the port, gives the port a fresh one
    // and says so; the stored one is tried again at the next launch.
    const auto deadline = std::chrono::steady_clock::now() + patience;
    std::optional<std::string> given;
    while ((!(given = other.property(sourcePort, uniqueIdMetadataKey)) || *given == "777001") &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(given);
    EXPECT_NE(*given, "777001");
    EXPECT_NE(*given, "0");
    const auto lines = agent->logLines();
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "MIDI: unique ID 777001 is taken on this JACK server; \"QX Velmora out\" "
                        "now has " +
                            *given),
              lines.end());
    // The destination's stored ID was free and is used as it was.
    EXPECT_EQ(stored("destinationID"), -888002);
    while (!other.property(destinationPort, uniqueIdMetadataKey) &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(other.property(destinationPort, uniqueIdMetadataKey), "-888002");
}

TEST_F(MidiOverJackTest, DawBytesTheRelayCannotTakeInTimeAreDroppedCountedAndTheRelayGoesOn) {
    auto agent = launch();
    agent->start();
    agent->connectTablet();
    auto peer = connectedPeer();
    ASSERT_FALSE(HasFailure());

    // The relay's thread is held elsewhere, so nothing the DAW sends is taken meanwhile.
    auto release = std::make_shared<testing_support::Gate>();
    testing_support::OpenOnExit released(*release);
    auto held = std::make_shared<testing_support::Gate>();
    agent->netQueue.post([release, held] {
        held->open();
        release->wait(60s);
    });
    ASSERT_TRUE(held->wait(patience));
    // Far more than the ring between JACK and the relay holds.
    const Bytes event = sysex(1000);
    const std::size_t events = 3000;
    for (std::size_t count = 0; count < events; ++count)
        peer->sendRun(event);
    const std::size_t sent = events * event.size();
    ASSERT_TRUE(peer->allSent()) << "the test client never sent it all";
    release->open();

    // The relay says what it lost once it runs again, and what it had kept reaches the tablet.
    const std::string words = " bytes from JACK dropped, the relay fell behind";
    std::optional<std::size_t> dropped;
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (!dropped && std::chrono::steady_clock::now() < deadline) {
        for (const auto& line : agent->logLines()) {
            const auto at = line.find(words);
            if (line.rfind("MIDI: ", 0) == 0 && at != std::string::npos)
                dropped = std::stoul(line.substr(6, at - 6));
        }
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(dropped) << testing::PrintToString(agent->logLines());
    EXPECT_GT(*dropped, 0u);
    EXPECT_LT(*dropped, sent);
    const auto kept = jack_integration::joined(agent->takeTabletMidi(sent - *dropped, patience));
    if (jack_integration::onPipeWire()) {
        // PipeWire drops a cycle of the test client's that does not fit a buffer of its own before
        // the agent sees it (docs/midi.md), so less than was sent may reach the agent at all.
        EXPECT_LE(kept.size() + *dropped, sent) << "more was relayed or counted than was sent";
    } else {
        EXPECT_EQ(kept.size() + *dropped, sent) << "every byte is either relayed or counted";
    }

    // And the relay goes on: the DAW's next message is the next thing the tablet gets.
    peer->sendRun({0x90, 0x3C, 0x7F});
    EXPECT_EQ(jack_integration::joined(agent->takeTabletMidi(3, patience)),
              (Bytes{0x90, 0x3C, 0x7F}))
        << peer->xrunNote();
}

// Tests that stop or restart the server, on one of their own.
class OwnJackServerTest : public MidiOverJackTest {
  protected:
    JackTestServer& server() override { return own; }

    JackTestServer own;
};

// SIGTERM is an orderly stop; SIGKILL a server that dies under the agent.
class JackServerRestartTest : public OwnJackServerTest, public testing::WithParamInterface<int> {};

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
    server().stop(GetParam());
    EXPECT_TRUE(agent->waitForProblem(jack_integration::noServerProblem(), patience));
    // Tablet MIDI meanwhile has nowhere to go and does no harm.
    agent->sendFromTablet({0x90, 0x01, 0x02});

    VELMORA_START_JACK(server());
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
              (Bytes{0x80, 0x3C, 0x00}))
        << peer->xrunNote();
    agent->sendFromTablet({0xB0, 0x0F, 0x01});
    EXPECT_EQ(jack_integration::joined(peer->takeReceived(3, patience)), (Bytes{0xB0, 0x0F, 0x01}))
        << peer->xrunNote();

    const auto lines = agent->logLines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), jack_integration::serverWentLine()),
              lines.end());
    EXPECT_EQ(std::count(lines.begin(), lines.end(), jack_integration::onServerLine()), 2);
}

INSTANTIATE_TEST_SUITE_P(Signals, JackServerRestartTest, testing::Values(SIGTERM, SIGKILL),
                         [](const auto& param) {
                             return std::string(param.param == SIGTERM ? "Stopped" : "Killed");
                         });

TEST_F(OwnJackServerTest, AServerMissingAtStartIsWaitedFor) {
    server().stop(SIGTERM);
    auto agent = launch();
    agent->start();
    EXPECT_TRUE(agent->waitForProblem(jack_integration::noServerProblem(), patience));
    const auto lines = agent->logLines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), jack_integration::noServerLine()), lines.end());
    // IDs are kept all the same, and are the ones the ports get.
    const auto sourceId = stored("sourceID");
    ASSERT_NE(sourceId, 0);

    VELMORA_START_JACK(server());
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

// On an asynchronous server, as users run it, a test client that answers in a later cycle
// loses what came in a cycle now and then, whatever the agent does (docs/midi.md has the
// figures). Without an xrun, what does arrive must still be whole, well-formed messages, none
// corrupted and none out of order. After an xrun the server can hand a late reader a buffer of an
// earlier cycle, or one its writer is filling at that moment (seen under ThreadSanitizer, with
// about 130 xruns a run): then only the end of the stream is sure to arrive.
class AsynchronousServerTest : public MidiOverJackTest {
  protected:
    JackTestServer& server() override { return own; }

    JackTestServer own{jack_integration::JackMode::asynchronous};
};

// Where in `events` each cycle in turn starts; a cycle that only repeats the one before (a late
// client reading the same buffer again) is left out and counted in `doubled`. Gives the place in
// `events` of each event kept.
std::vector<std::size_t> withoutDoubledCycles(
    const std::vector<jack_integration::ReceivedEvent>& events, std::size_t& doubled) {
    std::vector<std::pair<std::size_t, std::size_t>> cycles;  // first event, end
    for (std::size_t index = 0; index < events.size(); ++index) {
        if (cycles.empty() || events[index].cycle != events[cycles.back().first].cycle)
            cycles.emplace_back(index, index);
        cycles.back().second = index + 1;
    }
    const auto sameEvents = [&](std::pair<std::size_t, std::size_t> one,
                                std::pair<std::size_t, std::size_t> other) {
        if (one.second - one.first != other.second - other.first)
            return false;
        for (std::size_t n = 0; n < one.second - one.first; ++n)
            if (events[one.first + n].bytes != events[other.first + n].bytes)
                return false;
        return true;
    };
    std::vector<std::size_t> kept;
    for (std::size_t index = 0; index < cycles.size(); ++index) {
        if (index > 0 && sameEvents(cycles[index], cycles[index - 1])) {
            ++doubled;
            continue;
        }
        for (std::size_t n = cycles[index].first; n < cycles[index].second; ++n)
            kept.push_back(n);
    }
    return kept;
}

std::string hex(const Bytes& bytes) {
    std::string out;
    char digits[4];
    for (const auto byte : bytes) {
        std::snprintf(digits, sizeof digits, "%02x", byte);
        out += (out.empty() ? "" : " ") + std::string(digits);
    }
    return out;
}

// What a failure needs to tell a lost cycle, a cycle read again out of turn and a corrupted
// event apart: the events read around the one that matched nothing, with the cycle that read
// each, and the events sent from the last match on.
std::string aroundMismatch(const std::vector<jack_integration::ReceivedEvent>& received,
                           std::size_t at, const std::vector<Bytes>& sent, std::size_t matched) {
    std::ostringstream out;
    out << "read (cycle: bytes), the one that matched nothing marked:\n";
    for (std::size_t n = at >= 10 ? at - 10 : 0; n < std::min(received.size(), at + 6); ++n)
        out << (n == at ? " > " : "   ") << received[n].cycle << ": " << hex(received[n].bytes)
            << "\n";
    const auto first = std::find(sent.begin(), sent.end(), received[at].bytes);
    out << "it was sent as event " << (first - sent.begin()) << " (of " << sent.size()
        << "), the last match was " << matched << "\n";
    // Whether its whole cycle is one read before, and which.
    const auto cycleOf = [&](std::uint64_t cycle) {
        std::vector<Bytes> events;
        for (const auto& event : received)
            if (event.cycle == cycle)
                events.push_back(event.bytes);
        return events;
    };
    const auto mine = cycleOf(received[at].cycle);
    for (std::size_t n = 0; n < received.size() && received[n].cycle < received[at].cycle; ++n)
        if ((n == 0 || received[n - 1].cycle != received[n].cycle) &&
            cycleOf(received[n].cycle) == mine)
            out << "its cycle repeats cycle " << received[n].cycle << "\n";
    out << "sent from the last match on:\n";
    for (std::size_t n = matched >= 3 ? matched - 3 : 0; n < std::min(sent.size(), matched + 8);
         ++n)
        out << (n == matched ? " > " : "   ") << hex(sent[n]) << "\n";
    return out.str();
}

TEST_F(AsynchronousServerTest, WhatArrivesIsWellFormedUncorruptedAndInOrder) {
    auto agent = launch();
    agent->start();
    agent->connectTablet();
    auto peer = connectedPeer();
    ASSERT_FALSE(HasFailure());

    const auto stream = mixedStream(3000, 13);
    for (const auto& frame : stream.frames)
        agent->sendFromTablet(frame);
    // A closing message, sent until one comes through: everything before it has come by then.
    const Bytes last{0xB0, 0x77, 0x55};
    std::vector<jack_integration::ReceivedEvent> received;
    const auto deadline = std::chrono::steady_clock::now() + 3 * patience;
    while (received.empty() || received.back().bytes != last) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline)
            << "the closing message never came " << peer->xrunNote();
        agent->sendFromTablet(last);
        for (auto& event : peer->takeReceived(1, 50ms))
            received.push_back(std::move(event));
    }
    std::size_t doubled = 0;
    auto kept = withoutDoubledCycles(received, doubled);
    while (!kept.empty() && received[kept.back()].bytes == last)
        kept.pop_back();
    std::vector<Bytes> events;
    for (const auto index : kept)
        events.push_back(received[index].bytes);

    std::printf("asynchronous server: %zu of %zu events arrived, %zu cycles read twice %s\n",
                events.size(), stream.events.size(), doubled, peer->xrunNote().c_str());
    if (peer->xruns() > 0)
        return;
    EXPECT_EQ(testing_support::malformedMidiEvents(events), "") << peer->xrunNote();
    // Each event that came is the next sent one like it: otherwise something was corrupted or
    // reordered.
    std::size_t next = 0;
    for (std::size_t index = 0; index < events.size(); ++index) {
        const std::size_t matched = next;
        while (next < stream.events.size() && stream.events[next] != events[index])
            ++next;
        ASSERT_LT(next, stream.events.size())
            << "event " << index << " of " << events.size() << " is not the next sent one like "
            << "it " << peer->xrunNote() << "\n"
            << aroundMismatch(received, kept[index], stream.events, matched);
        ++next;
    }
}

}  // namespace
