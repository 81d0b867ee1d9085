// One tablet floods the built agent with MIDI real-time bytes for a DAW that cannot take them so
// fast, on a private PipeWire and on jackd; the agent's memory stays put, what it drops is
// logged at most once a second, and the next tablet's first note reaches the DAW at once, ahead
// of anything the first one left. Figures are printed.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>

#include "../network/agent_process.hpp"
#include "../network/service_check.hpp"
#include "../network/tablet_socket.hpp"
#include "integration/common.hpp"
#include "jack_test_server.hpp"
#include "private_pipewire.hpp"
#include "support/temporary_folder.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using integration::AgentProcess;
using integration::TabletSocket;
using jack_integration::JackMode;
using jack_integration::JackTestServer;
using jack_integration::OwnProcess;
using jack_integration::PrivatePipeWire;

using integration::agentPath;
using integration::fileText;
using integration::waitUntil;

std::optional<long> peakMemoryKiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stol(line.substr(6));
    }
    return std::nullopt;
}

// The file from byte `offset` on: the DAW's dump grows by megabytes during the flood, and the
// note is looked for only in what came after it.
std::string textFrom(const std::string& path, std::size_t offset) {
    std::ifstream file(path, std::ios::binary);
    file.seekg(static_cast<std::streamoff>(offset));
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

std::size_t countOf(const std::string& text, const std::string& part) {
    std::size_t found = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++found;
    return found;
}

enum class Server { pipeWire, jackd };

std::string serverName(const testing::TestParamInfo<Server>& info) {
    return info.param == Server::pipeWire ? "PipeWire" : "Jackd";
}

class AgentMidiFlood : public testing::TestWithParam<Server> {};

TEST_P(AgentMidiFlood, SixteenMiBOfClockBytesKeepMemoryDownAndTheNextTabletsNoteGetsThrough) {
    VELMORA_REQUIRE_AVAHI();
    testing_support::TemporaryFolder home;
    testing_support::TemporaryFolder runtime;
    std::optional<PrivatePipeWire> pipeWire;
    std::optional<JackTestServer> jackd;
    // Of every program on the server: the agent, the DAW and the tools that connect them.
    std::map<std::string, std::string> environment;
    std::vector<std::string> tool;
    std::string joined;
    if (GetParam() == Server::pipeWire) {
        if (!jack_integration::pipeWireInstalled()) {
            if (integration::inCi())
                FAIL() << "PipeWire is not installed (scripts/install-deps)";
            GTEST_SKIP() << "PipeWire is not installed (scripts/install-deps)";
        }
        pipeWire.emplace();
        ASSERT_TRUE(pipeWire->start());
        environment = pipeWire->sessionEnvironment();
        environment["JACK_DEFAULT_SERVER"] = "velmora-none-" + std::to_string(::getpid());
        tool = {"pw-jack"};
        joined = "MIDI: on PipeWire as";
    } else {
        if (jack_integration::onPipeWire())
            GTEST_SKIP() << "needs jackd, not the PipeWire of VELMORA_MIDI_SERVER";
        // Synchronous: the note must not be one an asynchronous server loses now and then.
        jackd.emplace(JackMode::synchronous);
        VELMORA_START_JACK(*jackd);
        environment = jack_integration::plainEnvironment();
        environment["XDG_RUNTIME_DIR"] = runtime.path();  // a session without PipeWire
        environment["JACK_DEFAULT_SERVER"] = jackd->name();
        joined = "MIDI: on the JACK server as";
    }
    auto agentEnvironment = environment;
    agentEnvironment["HOME"] = home.path();
    agentEnvironment["XDG_CONFIG_HOME"] = home / ".config";
    environment["JACK_NO_START_SERVER"] = "1";
    const auto run = [&](std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), tool.begin(), tool.end());
        return jack_integration::runTool(arguments, environment);
    };

    const std::string logPath = home / "agent.log";
    OwnProcess agent({agentPath}, agentEnvironment, logPath);
    ASSERT_TRUE(waitUntil([&] { return fileText(logPath).find(joined) != std::string::npos; }, 20s))
        << fileText(logPath);

    // The DAW: jack_midi_dump, which prints every event it gets, one a line.
    const std::string dumpPath = home / "dump.txt";
    std::vector<std::string> dumpCommand{"stdbuf", "-oL"};
    dumpCommand.insert(dumpCommand.end(), tool.begin(), tool.end());
    dumpCommand.insert(dumpCommand.end(), {"jack_midi_dump", "velmora-dump"});
    OwnProcess dump(dumpCommand, environment, dumpPath);
    ASSERT_TRUE(waitUntil(
        [&] {
            return run({"jack_connect", jack_integration::sourcePort, "velmora-dump:input"})
                .has_value();
        },
        20s));

    std::optional<std::uint16_t> port;
    ASSERT_TRUE(waitUntil(
        [&] { return (port = AgentProcess::listeningPort(agent.pid())).has_value(); }, 20s));
    auto flooder = TabletSocket::connect(*port);
    ASSERT_TRUE(flooder);
    ASSERT_EQ(flooder->readFrame(10s)->type, 1);
    // Start-up is over once the first counter reading is out.
    ASSERT_TRUE(flooder->readFrame(10s));
    const auto baseline = peakMemoryKiB(agent.pid());
    ASSERT_TRUE(baseline);

    // 16 MiB of F8 in midi frames of 60000 bytes, then a command: its answer comes once the
    // agent has read every frame before it.
    constexpr std::size_t total = std::size_t{16} << 20;
    const auto frame = integration::frameBytes(0, std::string(60000, '\xF8'));
    std::vector<std::uint8_t> stream;
    std::size_t sent = 0;
    for (; sent < total; sent += 60000)
        stream.insert(stream.end(), frame.begin(), frame.end());
    const auto command = integration::frameBytes(3, "looprecord");
    stream.insert(stream.end(), command.begin(), command.end());
    const auto floodStart = Clock::now();
    ASSERT_TRUE(flooder->send(stream));
    std::optional<integration::ReceivedFrame> answer;
    while ((answer = flooder->readFrame(60s)) &&
           !(answer->type == 4 && (answer->payload.starts_with("looprecord:") ||
                                   answer->payload.starts_with("error:")))) {
    }
    ASSERT_TRUE(answer) << "the flood's command was never answered";
    const auto peak = peakMemoryKiB(agent.pid());
    ASSERT_TRUE(peak);
    // More than the DAW takes at once: some of it is dropped, and that is told.
    const bool dropsTold = waitUntil(
        [&] { return fileText(logPath).find("bytes for JACK dropped") != std::string::npos; }, 10s);

    // A new tablet takes over and plays one note.
    auto next = TabletSocket::connect(*port);
    ASSERT_TRUE(next);
    const auto hello = next->readFrame(10s);
    ASSERT_TRUE(hello && hello->type == 1);
    const std::size_t dumpedBefore = fileText(dumpPath).size();
    const auto noteSent = Clock::now();
    ASSERT_TRUE(next->send(integration::frameBytes(0, std::string("\x90\x3c\x7f", 3))));
    // Checked every 2 ms; waited for longer than the deadline, so that a late note is measured.
    const bool arrived = waitUntil(
        [&] { return textFrom(dumpPath, dumpedBefore).find("90 3c 7f") != std::string::npos; }, 30s,
        2ms);
    const auto arrivedMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - noteSent).count();
    ASSERT_TRUE(agent.stop(10s)) << "the agent did not end on SIGTERM";
    // Every drop line of the agent's came within this many whole seconds, and one more.
    const auto floodSeconds =
        std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - floodStart).count();
    dump.stop();
    const std::string afterNote = textFrom(dumpPath, dumpedBefore);
    const std::string log = fileText(logPath);
    const std::size_t note = afterNote.find("90 3c 7f");
    const std::size_t clocks = countOf(fileText(dumpPath), ": f8");
    const std::size_t dropLines = countOf(log, "bytes for JACK dropped");
    std::printf(
        "%s, 16 MiB of F8: %zu reached the DAW, %zu drop lines in %lld s; peak memory %ld KiB "
        "-> %ld KiB (+%ld KiB); the next tablet's note reached the DAW %lld ms after it was "
        "sent\n",
        serverName({GetParam(), 0}).c_str(), clocks, dropLines,
        static_cast<long long>(floodSeconds), *baseline, *peak, *peak - *baseline,
        static_cast<long long>(arrivedMs));

    EXPECT_LT(*peak - *baseline, 16 * 1024) << "the flood's own size or more";
    EXPECT_TRUE(arrived) << "the new tablet's note never reached the DAW";
    // The new tablet's note goes in the first cycle with room, ahead of what the old one left: a
    // few milliseconds (printed above). Behind the flood it took the whole drain, tens of seconds;
    // the bound tells the two apart without depending on how busy the machine is.
    EXPECT_LT(arrivedMs, 2000) << "the new tablet's note waited behind the flood";
    EXPECT_EQ(afterNote.find(": f8", note), std::string::npos)
        << "the first tablet's MIDI reached the DAW after the new one's note";
    // At most one line a second about the drops, and the count of all of them in those lines.
    EXPECT_TRUE(dropsTold) << "the flood was held whole: " << log;
    EXPECT_LE(dropLines, static_cast<std::size_t>(floodSeconds) + 1);
    std::uint64_t droppedTold = 0;
    const std::regex dropLine("MIDI: ([0-9]+) bytes for JACK dropped");
    for (auto it = std::sregex_iterator(log.begin(), log.end(), dropLine);
         it != std::sregex_iterator(); ++it)
        droppedTold += std::stoull((*it)[1].str());
    EXPECT_LE(clocks + droppedTold, sent) << "more told and delivered than was sent";
}

INSTANTIATE_TEST_SUITE_P(Servers, AgentMidiFlood, testing::Values(Server::pipeWire, Server::jackd),
                         serverName);

}  // namespace
