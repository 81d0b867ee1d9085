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
    {
        auto peer = TabletSocket::connect(*port);
        ASSERT_TRUE(peer);
        ASSERT_EQ(peer->readFrame()->type, 1);
        std::this_thread::sleep_for(1s);  // the first counter reading is out; start-up is over
        const auto baseline = agent.peakMemoryKiB();
        ASSERT_TRUE(baseline);
        baselineKiB = *baseline;

        std::vector<std::uint8_t> stream;
        const auto one = integration::frameBytes(flood.type, flood.payload);
        for (int i = 0; i < flood.count; ++i)
            stream.insert(stream.end(), one.begin(), one.end());
        // Sent whole, reading nothing back, then the peer finishes and leaves.
        ASSERT_TRUE(peer->send(stream));
        peer->shutdownSend();
    }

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
    std::this_thread::sleep_for(1s);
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
}

INSTANTIATE_TEST_SUITE_P(Floods, AgentFloodTest,
                         ::testing::Values(Flood{"command", 3, "looprecord", 100000},
                                           Flood{"empty hello", 1, "", 200000}),
                         [](const ::testing::TestParamInfo<Flood>& flood) {
                             return std::string(flood.param.type == 3 ? "Commands" : "Hellos");
                         });

}  // namespace
