// The terminal menu when the terminal stops taking output: a window nobody reads, a stalled
// remote session. Nothing that draws or logs may wait for it.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <thread>

#include "platform/linux/terminal/terminal_log.hpp"
#include "platform/linux/terminal/terminal_screen.hpp"

namespace {

using namespace std::chrono_literals;
using platform::MenuLine;
using platform::linux_backend::TerminalScreen;

class NoQueue final : public platform::Queue {
  public:
    const std::string& label() const override { return label_; }
    void post(platform::Task) override {}
    void dispatch(platform::Task) override {}
    void postAfter(platform::Duration, platform::Task) override {}
    std::shared_ptr<platform::RepeatingTimer> startTimer(platform::Duration, platform::Duration,
                                                         platform::Task) override {
        return nullptr;
    }

  private:
    std::string label_ = "main";
};

std::vector<MenuLine> blockedMenu(const std::string& status) {
    MenuLine line;
    line.text = status;
    return {line};
}

class TerminalScreenBlockedTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
        winsize size{};
        size.ws_row = 24;
        size.ws_col = 80;
        ::ioctl(master, TIOCSWINSZ, &size);
        ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
        ASSERT_EQ(::tcgetattr(slave, &before), 0);
        screen = TerminalScreen::open(queue, slave, slave);
        ASSERT_NE(screen, nullptr);
    }
    void TearDown() override {
        screen.reset();
        ::close(master);
        ::close(slave);
    }

    // Reads the master until `wanted` shows up after the last erase, or the deadline.
    bool readUntil(const std::string& wanted, std::chrono::seconds limit = 10s) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            char buffer[65536];
            ssize_t got = 0;
            while ((got = ::read(master, buffer, sizeof buffer)) > 0)
                output.append(buffer, static_cast<std::size_t>(got));
            const auto erase = output.rfind("\x1b[J");
            if (output.find(wanted, erase == std::string::npos ? 0 : erase) != std::string::npos)
                return true;
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }

    int master = -1;
    int slave = -1;
    termios before{};
    NoQueue queue;
    std::unique_ptr<TerminalScreen> screen;
    std::string output;
};

TEST_F(TerminalScreenBlockedTest, FlowControlIsOffWhileRunningAndRestoredAfter) {
    termios during{};
    ASSERT_EQ(::tcgetattr(slave, &during), 0);
    EXPECT_EQ(during.c_iflag & IXON, 0u) << "Ctrl-S cannot stop the output";
    screen.reset();
    termios after{};
    ASSERT_EQ(::tcgetattr(slave, &after), 0);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
}

TEST_F(TerminalScreenBlockedTest, ATerminalNobodyReadsHoldsUpNoCaller) {
    platform::linux_backend::TerminalLog log(*screen);
    // Nobody reads the master: the terminal's buffer fills and stays full.
    auto drawing = std::async(std::launch::async, [&] {
        for (int i = 0; i < 20000; ++i) {
            log.line("line " + std::to_string(i) + std::string(100, '.'));
            screen->showMenu("QX ●", "Velmora by Brisvane",
                             blockedMenu("state " + std::to_string(i)));
        }
    });
    ASSERT_EQ(drawing.wait_for(30s), std::future_status::ready) << "a caller waited";

    // Read again: the newest state is drawn, with the count of what was dropped above it.
    EXPECT_TRUE(readUntil("state 19999")) << output.substr(output.size() - 500);
    EXPECT_NE(output.find(" log lines dropped: the terminal was not keeping up"),
              std::string::npos);
}

TEST_F(TerminalScreenBlockedTest, CtrlQAndCtrlLDrawTheMenuAgain) {
    screen->showMenu("QX ○", "Velmora by Brisvane", blockedMenu("Waiting for the iPad app…"));
    ASSERT_TRUE(readUntil("Waiting"));
    for (const char* key : {"\x11", "\x0c"}) {
        output.clear();
        ASSERT_EQ(::write(master, key, 1), 1);
        EXPECT_TRUE(readUntil("Waiting for the iPad app…")) << static_cast<int>(key[0]);
        EXPECT_NE(output.find("\x1b[J"), std::string::npos) << "erased and drawn again";
    }
}

TEST_F(TerminalScreenBlockedTest, GoingAwayDoesNotWaitForATerminalNobodyReads) {
    for (int i = 0; i < 2000; ++i)
        screen->printAbove(std::string(200, 'z'));
    auto ending = std::async(std::launch::async, [&] { screen.reset(); });
    ASSERT_EQ(ending.wait_for(10s), std::future_status::ready);
    termios after{};
    ASSERT_EQ(::tcgetattr(slave, &after), 0);
    EXPECT_EQ(after.c_lflag, before.c_lflag) << "the terminal is given back all the same";
}

}  // namespace
