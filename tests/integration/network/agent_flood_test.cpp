// The built agent after a peer floods it and leaves: the next tablet is served at once, sees at
// most a few replies it never asked for, and the agent's memory stays put. Figures are printed.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "agent_process.hpp"
#include "bridge/bridge.hpp"
#include "service_check.hpp"
#include "support/sanitized_build.hpp"
#include "support/temporary_folder.hpp"
#include "tablet_socket.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using integration::AgentProcess;
using integration::TabletSocket;

struct Flood {
    const char* name;
    std::uint8_t type;
    const char* payload;
    int count;
};

class AgentFloodTest : public ::testing::TestWithParam<Flood> {};

#if defined(VELMORA_SANITIZED_BUILD)
constexpr bool underSanitizer = true;
#else
constexpr bool underSanitizer = false;
#endif

std::size_t linesIn(const std::string& path) {
    std::ifstream file(path);
    std::size_t lines = 0;
    for (std::string line; std::getline(file, line);)
        ++lines;
    return lines;
}

TEST_P(AgentFloodTest, TheNextTabletIsServedAtOnceAndMemoryStaysPut) {
    VELMORA_REQUIRE_AVAHI();
    const Flood flood = GetParam();
    testing_support::TemporaryFolder home;
    const std::string logPath = home / "agent.log";
    const int logFd = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(logFd, 0);
    AgentProcess agent(home.path(), logFd);
    ::close(logFd);
    const auto port = agent.waitForPort(15s);
    ASSERT_TRUE(port);

    long baselineKiB = 0;
    const std::size_t floodBytes = integration::frameBytes(flood.type, flood.payload).size() *
                                   static_cast<std::size_t>(flood.count);
    {
        auto peer = TabletSocket::connect(*port);
        ASSERT_TRUE(peer);
        ASSERT_EQ(peer->readFrame()->type, 1);
        // Start-up is over once the counter watch's first reading is out.
        for (auto frame = peer->readFrame(10s); frame && frame->type != 4;)
            frame = peer->readFrame(10s);
        const auto baseline = agent.peakMemoryKiB();
        ASSERT_TRUE(baseline);
        baselineKiB = *baseline;

        std::vector<std::uint8_t> stream;
        stream.reserve(floodBytes);
        const auto one = integration::frameBytes(flood.type, flood.payload);
        for (int i = 0; i < flood.count; ++i)
            stream.insert(stream.end(), one.begin(), one.end());
        // Sent whole, reading nothing back, then the peer finishes and leaves.
        ASSERT_TRUE(peer->send(stream));
        peer->shutdownSend();
    }
    ASSERT_GT(floodBytes, 0u);

    auto next = TabletSocket::connect(*port);
    ASSERT_TRUE(next);
    const auto hello = next->readFrame(10s);
    ASSERT_TRUE(hello && hello->type == 1);
    const auto asked = Clock::now();
    ASSERT_TRUE(next->sendFrame(3, "preroll:1"));
    std::size_t stale = 0;
    std::optional<long long> answeredMs;
    while (!answeredMs && Clock::now() - asked < 30s) {
        const auto frame = next->readFrame(30s);
        if (!frame)
            break;
        if (frame->type == 4 && frame->payload.rfind("roll:", 0) == 0) {
            answeredMs =
                std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - asked).count();
        } else if (frame->type == 4) {
            ++stale;
        }
    }
    // The flood's connection was replaced by this one before it was answered, and its commands
    // still waiting were answered before this one: the flood is over.
    const auto peak = agent.peakMemoryKiB();
    ASSERT_TRUE(peak);
    std::printf(
        "%d %s frames: next command answered after %lld ms, %zu stale replies, "
        "peak memory %ld KiB -> %ld KiB (+%ld KiB), %zu log lines\n",
        flood.count, flood.name, answeredMs.value_or(-1), stale, baselineKiB, *peak,
        *peak - baselineKiB, linesIn(logPath));
    ASSERT_TRUE(answeredMs) << "the next tablet's own command was never answered";
    // One more may be the counter watch's first reading for the new tablet.
    EXPECT_LE(stale, bridge::CommandRunner::maxPendingCommands + 1);
    // Nothing of the flood is kept: the peak grew by less than the flood itself. Under the
    // sanitizers freed memory is held back on purpose (ASan's quarantine, TSan's shadow), so
    // there the figure is only printed.
    if (!underSanitizer) {
        EXPECT_LT((*peak - baselineKiB) * 1024, static_cast<long>(floodBytes))
            << "the agent's memory grew with the flood";
    }
}

INSTANTIATE_TEST_SUITE_P(Floods, AgentFloodTest,
                         ::testing::Values(Flood{"command", 3, "looprecord", 100000},
                                           Flood{"empty hello", 1, "", 200000}),
                         [](const ::testing::TestParamInfo<Flood>& flood) {
                             return std::string(flood.param.type == 3 ? "Commands" : "Hellos");
                         });

// A tablet that sends a burst of commands and then waits for the answers is answered for every
// one of them exactly once: with its result, or at once with "error:busy" past the pending
// bound.
TEST(AgentCommandBurst, EveryCommandGetsExactlyOneReply) {
    VELMORA_REQUIRE_AVAHI();
    testing_support::TemporaryFolder home;
    const std::string logPath = home / "agent.log";
    const int logFd = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(logFd, 0);
    AgentProcess agent(home.path(), logFd);
    ::close(logFd);
    const auto port = agent.waitForPort(15s);
    ASSERT_TRUE(port);
    auto tablet = TabletSocket::connect(*port);
    ASSERT_TRUE(tablet);
    ASSERT_EQ(tablet->readFrame(10s)->type, 1);
    // The first counter information; the counter then stays as it is.
    const auto counter = tablet->readFrame(10s);
    ASSERT_TRUE(counter && counter->type == 4);

    constexpr int commands = 200;
    std::vector<std::uint8_t> burst;
    for (int i = 0; i < commands; ++i) {
        const auto one = integration::frameBytes(3, i % 2 == 0 ? "preroll:1" : "postroll:0.5");
        burst.insert(burst.end(), one.begin(), one.end());
    }
    ASSERT_TRUE(tablet->send(burst));
    int busy = 0;
    int results = 0;
    while (busy + results < commands) {
        const auto frame = tablet->readFrame(30s);
        ASSERT_TRUE(frame) << busy << " busy and " << results << " results of " << commands;
        if (frame->type != 4)
            continue;
        if (frame->payload == bridge::CommandRunner::busyReply)
            ++busy;
        else if (frame->payload.rfind("roll:", 0) == 0)
            ++results;
    }
    // Had any command been answered twice, the extra reply would come before the answer to
    // one more command, which is carried out after everything ahead of it.
    ASSERT_TRUE(tablet->sendFrame(3, "looprecord"));
    int extra = 0;
    for (;;) {
        const auto frame = tablet->readFrame(30s);
        ASSERT_TRUE(frame) << "the last command was never answered";
        if (frame->type != 4)
            continue;
        if (frame->payload == bridge::CommandRunner::busyReply ||
            frame->payload.rfind("roll:", 0) == 0) {
            ++extra;
            continue;
        }
        break;
    }
    std::printf("%d commands in one burst: %d results, %d answered busy\n", commands, results,
                busy);
    EXPECT_EQ(extra, 0);
    EXPECT_GE(results, 1);
    EXPECT_GE(busy, 1) << "the burst was meant to pass the pending bound";
}

}  // namespace
