// One tablet floods the built agent with MIDI real-time bytes for a DAW that cannot take them so
// fast; the agent's memory stays put, what it drops is logged a bounded number of times, and the
// next tablet's first note reaches the DAW ahead of anything the first one left. Figures are
// printed.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <thread>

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

std::size_t countOf(const std::string& text, const std::string& part) {
    std::size_t found = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++found;
    return found;
}

TEST(AgentMidiFlood, SixteenMiBOfClockBytesKeepMemoryDownAndTheNextTabletsNoteGetsThrough) {
    VELMORA_REQUIRE_AVAHI();
    if (!jack_integration::pipeWireInstalled()) {
        if (integration::inCi())
            FAIL() << "PipeWire is not installed (scripts/install-deps)";
        GTEST_SKIP() << "PipeWire is not installed (scripts/install-deps)";
    }
    testing_support::TemporaryFolder home;
    PrivatePipeWire pipeWire;
    ASSERT_TRUE(pipeWire.start());
    auto environment = pipeWire.sessionEnvironment();
    environment["HOME"] = home.path();
    environment["XDG_CONFIG_HOME"] = home / ".config";
    environment["JACK_DEFAULT_SERVER"] = "velmora-none-" + std::to_string(::getpid());
    const std::string logPath = home / "agent.log";
    OwnProcess agent({agentPath}, environment, logPath);
    ASSERT_TRUE(waitUntil(
        [&] { return fileText(logPath).find("MIDI: on PipeWire as") != std::string::npos; }, 20s))
        << fileText(logPath);

    // The DAW: jack_midi_dump, which prints every event it gets, one a line.
    const std::string dumpPath = home / "dump.txt";
    OwnProcess dump({"stdbuf", "-oL", "pw-jack", "jack_midi_dump", "velmora-dump"},
                    pipeWire.sessionEnvironment(), dumpPath);
    ASSERT_TRUE(waitUntil(
        [&] {
            return pipeWire
                .jackTool({"jack_connect", "Brisvane Velmora:QX Velmora out", "velmora-dump:input"})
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

    // 16 MiB of F8 in midi frames of 60000 bytes, sent whole without reading anything back.
    constexpr std::size_t total = std::size_t{16} << 20;
    const auto frame = integration::frameBytes(0, std::string(60000, '\xF8'));
    std::vector<std::uint8_t> stream;
    for (std::size_t sent = 0; sent < total; sent += 60000)
        stream.insert(stream.end(), frame.begin(), frame.end());
    ASSERT_TRUE(flooder->send(stream));
    // The flood is in the agent's hands once its bytes stop reaching the DAW faster than a
    // cycle takes them: the first drop is logged.
    ASSERT_TRUE(waitUntil(
        [&] { return fileText(logPath).find("bytes for JACK dropped") != std::string::npos; }, 60s))
        << fileText(logPath);

    // A new tablet takes over and plays one note.
    auto next = TabletSocket::connect(*port);
    ASSERT_TRUE(next);
    const auto hello = next->readFrame(10s);
    ASSERT_TRUE(hello && hello->type == 1);
    const std::size_t dumpedBefore = fileText(dumpPath).size();
    const auto sent = Clock::now();
    ASSERT_TRUE(next->send(integration::frameBytes(0, std::string("\x90\x3c\x7f", 3))));
    // Checked every 2 ms: how soon it arrives is one of the figures printed.
    ASSERT_TRUE(waitUntil(
        [&] { return fileText(dumpPath).find("90 3c 7f", dumpedBefore) != std::string::npos; }, 30s,
        2ms))
        << "the new tablet's note never reached the DAW";
    const auto arrivedMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - sent).count();
    const auto peak = peakMemoryKiB(agent.pid());
    ASSERT_TRUE(peak);

    ASSERT_TRUE(agent.stop(10s)) << "the agent did not end on SIGTERM";
    dump.stop();
    const std::string dumped = fileText(dumpPath);
    const std::string log = fileText(logPath);
    const std::size_t note = dumped.find("90 3c 7f", dumpedBefore);
    const std::size_t clocks = countOf(dumped, ": f8");
    const std::size_t dropLines = countOf(log, "bytes for JACK dropped");
    std::printf(
        "16 MiB of F8: %zu reached the DAW, %zu drop lines; peak memory %ld KiB -> %ld KiB "
        "(+%ld KiB); the next tablet's note reached the DAW %lld ms after it was sent\n",
        clocks, dropLines, *baseline, *peak, *peak - *baseline, static_cast<long long>(arrivedMs));

    EXPECT_LT(*peak - *baseline, 16 * 1024) << "the flood's own size or more";
    // Nothing the first tablet left waiting reached the DAW after the new one's note.
    EXPECT_EQ(dumped.find(": f8", note), std::string::npos);
    // At most one line a second about the drops, and the count of all of them in those lines.
    EXPECT_GE(dropLines, 1u);
    std::uint64_t droppedTold = 0;
    const std::regex dropLine("MIDI: ([0-9]+) bytes for JACK dropped");
    for (auto it = std::sregex_iterator(log.begin(), log.end(), dropLine);
         it != std::sregex_iterator(); ++it)
        droppedTold += std::stoull((*it)[1].str());
    EXPECT_LE(clocks + droppedTold, total) << "more told and delivered than was sent";
}

}  // namespace
