// Runs the built agent on a pseudo-terminal, as a user would from a shell, and reads its screen
// while a raw TCP client plays the tablet.

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "integration/common.hpp"
#include "integration/desktop/desktop_services.hpp"
#include "integration/network/agent_process.hpp"
#include "support/temporary_folder.hpp"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

using integration::agentPath;

// Text without the terminal's escape sequences.
std::string withoutEscapes(const std::string& text) {
    std::string plain;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\x1b') {
            plain += text[i];
            continue;
        }
        if (i + 1 < text.size() && text[i + 1] == '[') {
            i += 2;
            while (i < text.size() && (text[i] < 0x40 || text[i] > 0x7E))
                ++i;
        } else {
            ++i;
        }
    }
    return plain;
}

// The agent on the slave side of a pseudo-terminal; the test holds the master side.
class AgentOnTerminal {
  public:
    // `desktop`: the variables of a graphical session to run in; none, as on a server.
    explicit AgentOnTerminal(const std::string& home,
                             const std::vector<std::string>& desktop = {}) {
        std::vector<std::string> environment{"HOME=" + home, "XDG_CONFIG_HOME=" + home + "/.config",
                                             "JACK_NO_START_SERVER=1", "TERM=xterm"};
        environment.insert(environment.end(), desktop.begin(), desktop.end());
        for (char** variable = environ; *variable != nullptr; ++variable) {
            const std::string entry = *variable;
            const std::string name = entry.substr(0, entry.find('='));
            // Without a graphical session the terminal is the surface, as on a server.
            if (name != "HOME" && name != "XDG_CONFIG_HOME" && name != "JACK_NO_START_SERVER" &&
                name != "TERM" && name != "DISPLAY" && name != "WAYLAND_DISPLAY" &&
                name != "DBUS_SESSION_BUS_ADDRESS" && name != "XDG_RUNTIME_DIR" &&
                name != "NO_AT_BRIDGE")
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
        if (master_ >= 0)
            ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
    }

    AgentOnTerminal(const AgentOnTerminal&) = delete;
    AgentOnTerminal& operator=(const AgentOnTerminal&) = delete;

    ~AgentOnTerminal() {
        if (pid_ > 0 && !exitStatus_)
            static_cast<void>(integration::stopAgent(pid_, std::chrono::seconds(60), master_));
        if (master_ >= 0)
            ::close(master_);
    }

    bool started() const { return pid_ > 0 && master_ >= 0; }
    pid_t pid() const { return pid_; }
    int master() const { return master_; }
    const std::string& output() const { return output_; }

    // What the latest drawing shows: everything after the last erase, escapes removed.
    std::string screen() const {
        const auto erase = output_.rfind("\x1b[J");
        return withoutEscapes(erase == std::string::npos ? output_ : output_.substr(erase + 3));
    }

    // Reads until the screen satisfies `wanted`, for at most `limit`.
    bool waitForScreen(const std::function<bool(const std::string&)>& wanted,
                       std::chrono::milliseconds limit = 10s) {
        const auto end = Clock::now() + limit;
        while (true) {
            read(20ms);
            if (wanted(screen()))
                return true;
            if (Clock::now() >= end)
                return false;
        }
    }

    bool waitForText(const std::string& text, std::chrono::milliseconds limit = 10s) {
        return waitForScreen(
            [&](const std::string& shown) { return shown.find(text) != std::string::npos; }, limit);
    }

    void type(const std::string& keys) const {
        ASSERT_EQ(::write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    }

    // The exit status once the process has ended, reading its last output meanwhile.
    std::optional<int> waitForExit(std::chrono::milliseconds limit) {
        const auto end = Clock::now() + limit;
        while (!exitStatus_ && Clock::now() < end) {
            read(20ms);
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_)
                exitStatus_ = status;
        }
        read(50ms);
        return exitStatus_;
    }

  private:
    void read(std::chrono::milliseconds wait) {
        pollfd watched{master_, POLLIN, 0};
        if (::poll(&watched, 1, static_cast<int>(wait.count())) <= 0)
            return;
        char buffer[8192];
        ssize_t got = 0;
        while ((got = ::read(master_, buffer, sizeof buffer)) > 0)
            output_.append(buffer, static_cast<std::size_t>(got));
    }

    pid_t pid_ = -1;
    int master_ = -1;
    std::string output_;
    std::optional<int> exitStatus_;
};

int connectToAgent(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    timeval timeout{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    return fd;
}

bool readExactly(int fd, std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        const ssize_t got = ::recv(fd, data, size, 0);
        if (got <= 0)
            return false;
        data += got;
        size -= static_cast<std::size_t>(got);
    }
    return true;
}

std::vector<std::uint8_t> helloFrame(const std::string& name) {
    std::vector<std::uint8_t> frame{1, static_cast<std::uint8_t>(name.size() >> 8),
                                    static_cast<std::uint8_t>(name.size() & 0xFF)};
    frame.insert(frame.end(), name.begin(), name.end());
    return frame;
}

bool showsMenu(const std::string& screen, const std::string& title, const std::string& status) {
    return screen.find(title) != std::string::npos && screen.find(status) != std::string::npos &&
           screen.find("Quit Velmora by Brisvane") != std::string::npos;
}

TEST(StatusTerminal, ShowsTheRelayStateAndQuitsWithQ) {
    ASSERT_TRUE(std::filesystem::exists(agentPath)) << agentPath;
    testing_support::TemporaryFolder home;
    AgentOnTerminal agent(home.path());
    ASSERT_TRUE(agent.started());

    // Run from the build folder, the agent first offers the move to Applications: "Not Now".
    ASSERT_TRUE(agent.waitForText("[2] Not Now")) << agent.output();
    EXPECT_NE(agent.screen().find("Move Velmora by Brisvane to Applications?"), std::string::npos);
    agent.type("2");

    const bool listening = agent.waitForScreen(
        [](const std::string& s) { return showsMenu(s, "QX ○", "Waiting for the iPad app…"); },
        15s);
    if (!listening && !integration::inCi())
        GTEST_SKIP() << "the listener never became ready here: " << agent.screen();
    ASSERT_TRUE(listening) << "the listener never became ready: " << agent.screen();

    const auto port = integration::AgentProcess::listeningPort(agent.pid());
    ASSERT_TRUE(port.has_value());
    const int tablet = connectToAgent(*port);
    ASSERT_GE(tablet, 0);
    std::uint8_t header[3] = {};
    ASSERT_TRUE(readExactly(tablet, header, 3));
    EXPECT_EQ(header[0], 1) << "the agent introduces itself first";
    std::vector<std::uint8_t> macName(static_cast<std::size_t>(header[1] << 8 | header[2]));
    ASSERT_TRUE(readExactly(tablet, macName.data(), macName.size()));

    // A name with an escape sequence in it must not reach the terminal as one.
    const auto hello = helloFrame("Zoë’s iPad\x1b[2J");
    ASSERT_EQ(::send(tablet, hello.data(), hello.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(hello.size()));
    EXPECT_TRUE(agent.waitForScreen([](const std::string& s) {
        return showsMenu(s, "QX ●", "iPad connected: Zoë’s iPad\\x1b[2J");
    })) << agent.screen();
    EXPECT_EQ(agent.output().find("Zoë’s iPad\x1b[2J"), std::string::npos);

    ::close(tablet);
    EXPECT_TRUE(agent.waitForScreen([](const std::string& s) {
        return showsMenu(s, "QX ○", "Waiting for the iPad app…") &&
               s.find("iPad connected") == std::string::npos;
    })) << agent.screen();

    agent.type("q");
    const auto status = agent.waitForExit(5s);
    ASSERT_TRUE(status.has_value()) << "q ends the program";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
    // The menu is erased, the cursor shown again, and echo and line editing are back.
    EXPECT_EQ(agent.output().substr(agent.output().size() - 6), "\x1b[?25h");
    termios after{};
    ASSERT_EQ(::tcgetattr(agent.master(), &after), 0);
    EXPECT_EQ(after.c_lflag & (ECHO | ICANON), static_cast<tcflag_t>(ECHO | ICANON));
}

TEST(StatusTerminal, OnADesktopWithNoPanelOrTrayTheMenuComesToTheTerminal) {
    integration::PrivateDesktop desktop;
    if (!desktop.ready()) {
        if (integration::inCi())
            FAIL() << desktop.problem();
        GTEST_SKIP() << desktop.problem();
    }
    testing_support::TemporaryFolder home;
    AgentOnTerminal agent(home.path(), desktop.environment());
    ASSERT_TRUE(agent.started());
    // The offer to move is a dialog on the desktop: "Not Now" with Escape.
    std::string dialog;
    for (int attempt = 0; attempt < 150 && dialog.empty(); ++attempt) {
        desktop.xdotool({"search", "--onlyvisible", "--name", "^Velmora by Brisvane$"}, &dialog);
        dialog = dialog.substr(0, dialog.find('\n'));
        if (dialog.empty())
            std::this_thread::sleep_for(200ms);
    }
    ASSERT_FALSE(dialog.empty()) << agent.output();
    ASSERT_TRUE(desktop.xdotool({"windowfocus", "--sync", dialog, "key", "Escape"}));

    // Once no panel has come for a while, the menu is drawn here and the log lines go above it.
    ASSERT_TRUE(agent.waitForScreen(
        [](const std::string& s) { return showsMenu(s, "QX ○", "Velmora by Brisvane"); }, 30s))
        << agent.output();
    EXPECT_NE(agent.output().find("it shows in the terminal instead"), std::string::npos);

    agent.type("q");
    const auto status = agent.waitForExit(10s);
    ASSERT_TRUE(status.has_value()) << "q ends the program";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
    // The terminal is given back (cursor shown) after the menu was last drawn; a sanitizer's
    // exit report may follow.
    const std::string& output = agent.output();
    const auto restored = output.rfind("\x1b[?25h");
    ASSERT_NE(restored, std::string::npos) << output;
    EXPECT_GT(restored, output.rfind("Quit Velmora by Brisvane"));
}

TEST(StatusTerminal, InterruptDuringTheOfferQuitsAndRestoresTheTerminal) {
    testing_support::TemporaryFolder home;
    AgentOnTerminal agent(home.path());
    ASSERT_TRUE(agent.started());
    ASSERT_TRUE(agent.waitForText("[2] Not Now")) << agent.output();
    agent.type("\x03");  // Ctrl-C
    const auto status = agent.waitForExit(5s);
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
    termios after{};
    ASSERT_EQ(::tcgetattr(agent.master(), &after), 0);
    EXPECT_EQ(after.c_lflag & (ECHO | ICANON), static_cast<tcflag_t>(ECHO | ICANON));
    EXPECT_FALSE(std::filesystem::exists(home / ".config/autostart")) << "no consent, no agent";
}

}  // namespace
