// A tablet that drops off the network without closing its connection: the agent must let it go
// on its own, while the tablet still holds its end open. The agent and the tablet run in two
// network namespaces of the test's own, joined by a virtual Ethernet pair; the tablet's side of
// the pair is then taken down, so every packet between them is lost and neither side is told.
// The agent's liveness timers are shortened here; a unit test reads the real ones back from an
// accepted socket.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "integration/common.hpp"
#include "service_check.hpp"
#include "support/asio_agent.hpp"
#include "support/fake_midi.hpp"
#include "support/recording_log.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int cannotIsolate = 77;
const char* const agentAddress = "10.213.0.1";

std::string ipTool() {
    return std::filesystem::exists("/usr/sbin/ip") ? "/usr/sbin/ip" : "ip";
}

bool run(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// One byte, or one line, through a pipe between the processes.
void say(int fd, const std::string& text) {
    const std::string line = text + "\n";
    static_cast<void>(::write(fd, line.data(), line.size()));
}

std::string hear(int fd) {
    std::string line;
    char c = 0;
    while (::read(fd, &c, 1) == 1 && c != '\n')
        line += c;
    return line;
}

// The tablet, in a namespace of its own: connects, reads the greeting, says so, and when told
// takes its link down and keeps the socket open, silent, until it is killed.
[[noreturn]] void tablet(int fromAgent, int toAgent) {
    if (::unshare(CLONE_NEWNET) != 0)
        ::_exit(cannotIsolate);
    say(toAgent, "isolated");
    if (hear(fromAgent) != "link moved")
        ::_exit(2);
    const std::string ip = ipTool();
    if (!run(ip + " link set lo up") || !run(ip + " addr add 10.213.0.2/24 dev vtablet") ||
        !run(ip + " link set vtablet up"))
        ::_exit(3);
    const int port = std::atoi(hear(fromAgent).c_str());
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        ::inet_pton(AF_INET, agentAddress, &address.sin_addr);
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            ::close(fd);
            fd = -1;
            std::this_thread::sleep_for(50ms);
        }
    }
    if (fd < 0)
        ::_exit(4);
    std::uint8_t header[3];
    if (::recv(fd, header, sizeof header, MSG_WAITALL) != 3 || header[0] != 1)
        ::_exit(5);
    say(toAgent, "greeted");
    if (hear(fromAgent) != "vanish")
        ::_exit(6);
    run(ip + " link set vtablet down");
    say(toAgent, "gone");
    for (;;)
        ::pause();
}

// The agent, in a namespace of its own: reports on `report` how long it took to let the
// tablet go, and exits 0 when it did within the limit.
[[noreturn]] void agentSide(int report) {
    if (::unshare(CLONE_NEWNET) != 0)
        ::_exit(cannotIsolate);
    const std::string ip = ipTool();
    if (!run(ip + " link set lo up") || !run(ip + " link add vagent type veth peer name vtablet") ||
        !run(ip + " addr add " + std::string(agentAddress) + "/24 dev vagent") ||
        !run(ip + " link set vagent up"))
        ::_exit(cannotIsolate);

    int toTablet[2];
    int fromTablet[2];
    if (::pipe(toTablet) != 0 || ::pipe(fromTablet) != 0)
        ::_exit(10);
    const pid_t tabletPid = ::fork();
    if (tabletPid == 0)
        tablet(toTablet[0], fromTablet[1]);
    if (hear(fromTablet[0]) != "isolated")
        ::_exit(cannotIsolate);
    if (!run(ip + " link set vtablet netns " + std::to_string(tabletPid)))
        ::_exit(11);
    say(toTablet[1], "link moved");

    int code = 0;
    {
        testing_support::FakeMidi midi;
        testing_support::RecordingLog log;
        // Made only now, so that its threads are born in this namespace. Probed after 1 s quiet,
        // then every second, given up after 2 unanswered probes or 3 s unacknowledged.
        platform::linux_backend::ConnectionLimits limits;
        limits.liveness = {std::chrono::seconds(1), std::chrono::seconds(1), 2,
                           std::chrono::milliseconds(3000)};
        testing_support::AsioAgent agent(midi, log, "Vanish Mac", limits);
        const std::uint16_t port = agent.start();
        say(toTablet[1], std::to_string(port));
        if (port == 0 || hear(fromTablet[0]) != "greeted" || !agent.waitForTablet("iPad")) {
            code = 12;
        } else {
            say(toTablet[1], "vanish");
            const bool gone = hear(fromTablet[0]) == "gone";
            const auto start = Clock::now();
            // The tablet keeps its socket open, silent, until it is killed below: the agent
            // lets it go while it does.
            const bool letGo = gone && agent.waitForTablet(std::nullopt, 60s);
            const auto took =
                std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
            say(report, letGo ? "let go after " + std::to_string(took.count()) + " ms"
                              : "still connected after 60 s");
            code = letGo ? 0 : 13;
        }
    }
    ::kill(tabletPid, SIGKILL);
    ::waitpid(tabletPid, nullptr, 0);
    ::_exit(code);
}

TEST(VanishedTablet, IsLetGoWithinSecondsAndTheMenuSaysSo) {
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    const pid_t agent = ::fork();
    ASSERT_GE(agent, 0);
    if (agent == 0) {
        ::close(report[0]);
        agentSide(report[1]);
    }
    ::close(report[1]);
    const std::string told = hear(report[0]);
    ::close(report[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(agent, &status, 0), agent);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == cannotIsolate) {
        if (integration::inCi())
            FAIL() << "no network namespaces here (needs root and veth)";
        GTEST_SKIP() << "no network namespaces here (needs root and veth)";
    }
    std::printf("vanished tablet: %s\n", told.c_str());
    RecordProperty("vanished_tablet", told);
    EXPECT_EQ(WEXITSTATUS(status), 0) << told;
}

}  // namespace
