// The built agent while its output goes nowhere: a terminal stopped with Ctrl-S and then not
// read at all, or a stderr pipe nobody reads. The relay must go on regardless: a tablet is
// greeted, its commands answered and its MIDI reaches the DAW.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "integration/common.hpp"
#include "midi/jack_peer.hpp"
#include "midi/jack_test_server.hpp"
#include "network/agent_process.hpp"
#include "network/service_check.hpp"
#include "network/tablet_socket.hpp"
#include "support/temporary_folder.hpp"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using integration::TabletSocket;

using integration::agentPath;

// Tablets that rename themselves over and over, so that the menu is redrawn and log lines are
// written far faster than anyone takes them.
void floodWithNames(std::uint16_t port) {
    auto peer = TabletSocket::connect(port);
    ASSERT_TRUE(peer);
    std::vector<std::uint8_t> stream;
    for (int i = 0; i < 20000; ++i) {
        const auto one =
            integration::frameBytes(1, "Tablet " + std::to_string(i) + std::string(300, '.'));
        stream.insert(stream.end(), one.begin(), one.end());
    }
    ASSERT_TRUE(peer->send(stream));
    peer->shutdownSend();
    // The agent has read every name once it closes its end.
    ASSERT_TRUE(peer->waitClosed(60s)) << "the agent never finished reading the names";
}

// Whether `fd`, the writing end of a pipe, has no room left, within a generous deadline.
bool becomesFull(int fd) {
    const auto end = std::chrono::steady_clock::now() + 30s;
    for (;;) {
        pollfd room{fd, POLLOUT, 0};
        if (::poll(&room, 1, 0) == 0)
            return true;
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(20ms);
    }
}

// A tablet connects, is greeted, and its command is answered.
void relayGoesOn(std::uint16_t port) {
    auto tablet = TabletSocket::connect(port);
    ASSERT_TRUE(tablet);
    const auto hello = tablet->readFrame(10s);
    ASSERT_TRUE(hello && hello->type == 1) << "not greeted";
    ASSERT_TRUE(tablet->sendFrame(3, "postroll:2"));
    for (;;) {
        const auto frame = tablet->readFrame(10s);
        ASSERT_TRUE(frame) << "the command was not answered";
        if (frame->type == 4 && frame->payload.rfind("roll:", 0) == 0)
            break;
    }
}

TEST(BlockedOutput, AStderrPipeNobodyReadsDoesNotStopTheRelay) {
    VELMORA_REQUIRE_AVAHI();
    testing_support::TemporaryFolder home;
    int pipeFds[2];
    ASSERT_EQ(::pipe2(pipeFds, O_CLOEXEC), 0);
    // The smallest pipe there is (one page), so that the agent's own lines fill it quickly.
    constexpr int pipeSize = 4096;
    ASSERT_EQ(::fcntl(pipeFds[1], F_SETPIPE_SZ, pipeSize), pipeSize);
    integration::AgentProcess agent(home.path(), pipeFds[1]);
    const auto port = agent.waitForPort(15s);
    ASSERT_TRUE(port);
    floodWithNames(*port);
    // Our copy of the writing end tells whether the agent could write any more.
    ASSERT_TRUE(becomesFull(pipeFds[1])) << "the agent's lines never filled the pipe";
    ::close(pipeFds[1]);
    relayGoesOn(*port);
    // And a closed pipe costs the log, not the process.
    ::close(pipeFds[0]);
    relayGoesOn(*port);
    const auto status = agent.stop();
    ASSERT_TRUE(status) << "it did not end on SIGTERM";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
}

// The agent on a pseudo-terminal of the test's own, as a user runs it from a shell.
class AgentOnPseudoTerminal {
  public:
    explicit AgentOnPseudoTerminal(const std::string& home) {
        std::vector<std::string> environment{"HOME=" + home, "XDG_CONFIG_HOME=" + home + "/.config",
                                             "JACK_NO_START_SERVER=1", "TERM=xterm"};
        for (char** variable = environ; *variable != nullptr; ++variable) {
            const std::string entry = *variable;
            const std::string name = entry.substr(0, entry.find('='));
            if (name != "HOME" && name != "XDG_CONFIG_HOME" && name != "JACK_NO_START_SERVER" &&
                name != "TERM")
                environment.push_back(entry);
        }
        std::vector<char*> envp;
        for (auto& entry : environment)
            envp.push_back(entry.data());
        envp.push_back(nullptr);
        std::string program = agentPath;
        char* argv[] = {program.data(), nullptr};
        winsize size{};
        size.ws_row = 40;
        size.ws_col = 100;
        const pid_t parent = ::getpid();
        pid_ = ::forkpty(&master_, nullptr, nullptr, &size);
        if (pid_ == 0) {
            integration::endWithParent(parent);
            ::execve(program.c_str(), argv, envp.data());
            ::_exit(127);
        }
        ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
    }
    ~AgentOnPseudoTerminal() {
        static_cast<void>(integration::stopAgent(pid_, std::chrono::seconds(60), master_));
        ::close(master_);
    }
    AgentOnPseudoTerminal(const AgentOnPseudoTerminal&) = delete;
    AgentOnPseudoTerminal& operator=(const AgentOnPseudoTerminal&) = delete;

    pid_t pid() const { return pid_; }
    void type(const std::string& keys) const {
        ASSERT_EQ(::write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    }
    // Reads until the text after the last erase holds `wanted`.
    bool waitFor(const std::string& wanted, std::chrono::seconds limit = 15s) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            pollfd watched{master_, POLLIN, 0};
            if (::poll(&watched, 1, 20) > 0) {
                char buffer[65536];
                ssize_t got = 0;
                while ((got = ::read(master_, buffer, sizeof buffer)) > 0)
                    output_.append(buffer, static_cast<std::size_t>(got));
            }
            const auto erase = output_.rfind("\x1b[J");
            if (output_.find(wanted, erase == std::string::npos ? 0 : erase) != std::string::npos)
                return true;
        }
        return false;
    }
    const std::string& output() const { return output_; }

  private:
    pid_t pid_ = -1;
    int master_ = -1;
    std::string output_;
};

TEST(BlockedOutput, AStoppedTerminalDoesNotStopTheRelayAndCtrlQRedraws) {
    VELMORA_REQUIRE_AVAHI();
    VELMORA_START_JACK(jack_integration::sharedServer());
    testing_support::TemporaryFolder home;
    AgentOnPseudoTerminal agent(home.path());
    ASSERT_TRUE(agent.waitFor("[2] Not Now")) << agent.output();
    agent.type("2");
    ASSERT_TRUE(agent.waitFor("Waiting for the iPad app…")) << agent.output();
    const auto port = integration::AgentProcess::listeningPort(agent.pid());
    ASSERT_TRUE(port);
    jack_integration::JackPeer daw;
    ASSERT_TRUE(daw.ok());
    ASSERT_TRUE(daw.connectTo("Brisvane Velmora"));

    // Ctrl-S, and from now on nobody reads the terminal: its buffer fills and stays full.
    agent.type("\x13");
    floodWithNames(*port);
    relayGoesOn(*port);
    auto tablet = TabletSocket::connect(*port);
    ASSERT_TRUE(tablet);
    ASSERT_EQ(tablet->readFrame(10s)->type, 1);
    ASSERT_TRUE(tablet->sendFrame(1, "Last Tablet"));
    ASSERT_TRUE(tablet->sendFrame(0, "\x90\x40\x7f"));
    const auto received = daw.takeReceived(3, 10s);
    EXPECT_EQ(jack_integration::joined(received), (jack_integration::Bytes{0x90, 0x40, 0x7f}))
        << "the tablet's MIDI reached the DAW";

    // Ctrl-Q, and reading again: the menu is drawn as it is now.
    agent.type("\x11");
    EXPECT_TRUE(agent.waitFor("iPad connected: Last Tablet"))
        << agent.output().substr(agent.output().size() > 2000 ? agent.output().size() - 2000 : 0);
}

}  // namespace
