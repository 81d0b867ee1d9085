#include "platform/linux/terminal/terminal_screen.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <deque>
#include <future>
#include <thread>

#include "platform/linux/terminal/terminal_alerts.hpp"
#include "platform/linux/terminal/terminal_log.hpp"
#include "platform/linux/terminal/terminal_status_bar.hpp"

namespace {

using namespace std::chrono_literals;
using platform::MenuAction;
using platform::MenuLine;
using platform::linux_backend::TerminalScreen;

// A main queue whose tasks the test runs; posts may come from the screen's reader thread.
class CollectingQueue final : public platform::Queue {
  public:
    const std::string& label() const override { return label_; }
    void post(platform::Task task) override {
        std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
    }
    // The test runs every task itself, so none ever runs in place.
    void dispatch(platform::Task task) override { post(std::move(task)); }
    void postAfter(platform::Duration, platform::Task task) override { post(std::move(task)); }
    std::shared_ptr<platform::RepeatingTimer> startTimer(platform::Duration, platform::Duration,
                                                         platform::Task) override {
        return nullptr;
    }
    // Waits for `count` tasks in all and runs them.
    std::size_t runAfterWaitingFor(std::size_t count) {
        std::deque<platform::Task> tasks;
        for (int i = 0; i < 200; ++i) {
            {
                std::lock_guard lock(mutex_);
                if (tasks_.size() >= count)
                    break;
            }
            std::this_thread::sleep_for(5ms);
        }
        {
            std::lock_guard lock(mutex_);
            tasks.swap(tasks_);
        }
        for (auto& task : tasks)
            task();
        return tasks.size();
    }

  private:
    std::string label_ = "main";
    std::mutex mutex_;
    std::deque<platform::Task> tasks_;
};

MenuLine line(std::string text) {
    MenuLine l;
    l.text = std::move(text);
    return l;
}

MenuLine choosable(std::string text, MenuAction action, std::string key) {
    MenuLine l = line(std::move(text));
    l.enabled = true;
    l.action = action;
    l.keyEquivalent = std::move(key);
    return l;
}

const std::vector<MenuLine> untrustedMenu{
    line("Waiting for the iPad app…"),
    choosable("Allow counter switching (Accessibility)…", MenuAction::openAccessibility, ""),
    choosable("Quit Velmora by Brisvane", MenuAction::terminate, "q"),
};
const std::vector<MenuLine> trustedMenu{
    line("Waiting for the iPad app…"),
    choosable("Quit Velmora by Brisvane", MenuAction::terminate, "q"),
};

class TerminalScreenTest : public testing::Test {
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
        screen->setMenuHandler([this](MenuAction action) { chosen.push_back(action); });
    }

    void TearDown() override {
        screen.reset();
        if (master >= 0)
            ::close(master);
        ::close(slave);
    }

    // Everything written to the terminal so far, waiting up to two seconds for `expected`.
    std::string screenUntil(const std::string& expected) {
        for (int i = 0; i < 400; ++i) {
            char buffer[4096];
            ssize_t got = 0;
            while ((got = ::read(master, buffer, sizeof buffer)) > 0)
                output.append(buffer, static_cast<std::size_t>(got));
            if (output.find(expected) != std::string::npos)
                break;
            std::this_thread::sleep_for(5ms);
        }
        return output;
    }

    void type(const std::string& keys) const {
        ASSERT_EQ(::write(master, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    }

    int master = -1;
    int slave = -1;
    termios before{};
    CollectingQueue queue;
    std::unique_ptr<TerminalScreen> screen;
    std::vector<MenuAction> chosen;
    std::string output;
};

TEST(TerminalScreenOpen, NeedsATerminal) {
    CollectingQueue queue;
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    EXPECT_EQ(TerminalScreen::open(queue, fds[0], fds[1]), nullptr);
    ::close(fds[0]);
    ::close(fds[1]);
}

TEST_F(TerminalScreenTest, EchoAndLineEditingAreOffWhileRunningAndRestoredAfter) {
    termios during{};
    ASSERT_EQ(::tcgetattr(slave, &during), 0);
    EXPECT_EQ(during.c_lflag & (ECHO | ICANON), 0u);
    EXPECT_NE(during.c_lflag & ISIG, 0u) << "Ctrl-C still quits";
    screen->showMenu("QX ○", "Velmora by Brisvane", trustedMenu);
    screen.reset();
    termios after{};
    ASSERT_EQ(::tcgetattr(slave, &after), 0);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_cc[VSUSP], before.c_cc[VSUSP]);
    const std::string shown = screenUntil("\x1b[?25h");
    EXPECT_NE(shown.find("\x1b[?25l"), std::string::npos) << "cursor hidden while running";
    EXPECT_EQ(shown.substr(shown.size() - 6), "\x1b[?25h") << "and shown again at the end";
}

TEST_F(TerminalScreenTest, MenuIsRedrawnInPlace) {
    screen->showMenu("QX ○", "Velmora by Brisvane", trustedMenu);
    // The first drawing starts where the cursor is, erasing nothing above it.
    EXPECT_EQ(screenUntil("Quit").rfind("\x1b[?25l\x1b[7m QX ○ ", 0), 0u) << output;
    output.clear();
    screen->showMenu("QX ●", "Velmora by Brisvane", {line("iPad connected: Zoë"), trustedMenu[1]});
    const std::string redraw = screenUntil("Quit");
    // Back up over the three rows drawn before, clear, then the new rows.
    EXPECT_EQ(redraw.rfind("\r\x1b[2A\x1b[J", 0), 0u) << redraw;
    EXPECT_NE(redraw.find("QX ●"), std::string::npos);
    EXPECT_NE(redraw.find("iPad connected: Zoë"), std::string::npos);
    EXPECT_EQ(redraw.find("Waiting"), std::string::npos);
}

TEST_F(TerminalScreenTest, LogLinesGoAboveTheMenu) {
    screen->showMenu("QX ○", "Velmora by Brisvane", trustedMenu);
    screenUntil("Quit");
    output.clear();
    platform::linux_backend::TerminalLog log(*screen);
    log.line("iPad connected: a\x1b[2Jb");
    const std::string shown = screenUntil("Quit");
    // The terminal itself turns "\n" into "\r\n" on the way out.
    const auto logged = shown.find("iPad connected: a\\x1b[2Jb\r");
    ASSERT_NE(logged, std::string::npos) << shown;
    EXPECT_EQ(shown.rfind("\r\x1b[2A\x1b[J", 0), 0u) << "the menu is erased first";
    EXPECT_LT(logged, shown.find("QX ○")) << "and drawn again below the line";
}

TEST_F(TerminalScreenTest, KeysChooseTheShownLines) {
    platform::linux_backend::TerminalStatusBar bar(*screen);
    auto item = bar.statusItem([this](MenuAction action) { chosen.push_back(action); });
    item->setTitle("QX ○");
    item->setMenu(untrustedMenu);
    type("x");
    type("a");
    EXPECT_EQ(queue.runAfterWaitingFor(2), 2u);
    EXPECT_EQ(chosen, std::vector<MenuAction>{MenuAction::openAccessibility});

    item->setMenu(trustedMenu);
    type("a");
    type("q");
    EXPECT_EQ(queue.runAfterWaitingFor(2), 2u);
    EXPECT_EQ(chosen,
              (std::vector<MenuAction>{MenuAction::openAccessibility, MenuAction::terminate}))
        << "\"a\" does nothing once the line is gone";
}

struct AlertCase {
    const char* name;
    std::string keys;
    std::optional<std::size_t> answer;
};

class TerminalAlertTest : public TerminalScreenTest,
                          public testing::WithParamInterface<AlertCase> {};

TEST_P(TerminalAlertTest, IsAnsweredWithAKey) {
    screen->showMenu("QX ○", "Velmora by Brisvane", trustedMenu);
    platform::linux_backend::TerminalAlerts alerts(*screen);
    auto answer = std::async(std::launch::async, [&] {
        return alerts.runModal({"Move Velmora by Brisvane to Applications?",
                                "The helper needs…",
                                {"Move to Applications", "Not Now"}});
    });
    const std::string shown = screenUntil("[2] Not Now");
    ASSERT_NE(shown.find("Move Velmora by Brisvane to Applications?"), std::string::npos);
    type(GetParam().keys);
    ASSERT_EQ(answer.wait_for(2s), std::future_status::ready);
    EXPECT_EQ(answer.get(), GetParam().answer);
    EXPECT_EQ(queue.runAfterWaitingFor(0), 0u) << "keys of an alert are not menu choices";
    EXPECT_TRUE(chosen.empty());
    output.clear();
    EXPECT_NE(screenUntil("Quit").find("Quit"), std::string::npos) << "the menu comes back";
}

INSTANTIATE_TEST_SUITE_P(Keys, TerminalAlertTest,
                         testing::Values(AlertCase{"first_button", "1", 0},
                                         AlertCase{"second_button", "2", 1},
                                         AlertCase{"enter_is_the_default", "\n", 0},
                                         AlertCase{"escape_dismisses", "\x1b", std::nullopt},
                                         AlertCase{"other_keys_wait", "xq9\x1b[A2", 1}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(TerminalScreenTest, QuittingAnswersAWaitingAlertWithNothing) {
    platform::linux_backend::TerminalAlerts alerts(*screen);
    auto answer = std::async(std::launch::async, [&] {
        return alerts.runModal({"Could not move the helper", "x", {}});
    });
    screenUntil("[1] OK");
    screen->quitting();
    ASSERT_EQ(answer.wait_for(2s), std::future_status::ready);
    EXPECT_EQ(answer.get(), std::nullopt);
    EXPECT_EQ(alerts.runModal({"Again", "", {}}), std::nullopt) << "no alert waits any more";
}

TEST_F(TerminalScreenTest, ClosedTerminalAnswersWithNothing) {
    platform::linux_backend::TerminalAlerts alerts(*screen);
    auto answer = std::async(std::launch::async, [&] {
        return alerts.runModal({"Move?", "", {"Move to Applications", "Not Now"}});
    });
    screenUntil("[2] Not Now");
    ::close(master);
    master = -1;
    ASSERT_EQ(answer.wait_for(2s), std::future_status::ready);
    EXPECT_EQ(answer.get(), std::nullopt);
}

}  // namespace
