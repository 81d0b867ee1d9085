// The agent against a real accessibility bus: a tablet's commands toggle Loop Record, set the
// rolls and switch the counter in a stand-in DAW window (a GTK program) on a private Xvfb
// desktop, and the window's own state says whether they took. The failures a user meets:
// no DAW, accessibility switched off, a menu entry missing, a DAW that answers slowly or not
// at all.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "accessible_desktop.hpp"
#include "integration/common.hpp"
#include "integration/network/agent_process.hpp"
#include "integration/network/service_check.hpp"
#include "integration/network/tablet_socket.hpp"
#include "support/temporary_folder.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using integration::AccessibleDesktop;
using integration::StandInDaw;
using integration::TabletSocket;

using integration::agentPath;
constexpr int statusFrame = 4;
constexpr int commandFrame = 3;

// The agent on the accessible desktop, with a tablet connected to it.
class AgentOnDesktop {
  public:
    explicit AgentOnDesktop(const AccessibleDesktop& desktop) {
        auto environment = desktop.environment();
        environment.push_back("HOME=" + home_.path());
        environment.push_back("XDG_CONFIG_HOME=" + (home_ / ".config"));
        environment.push_back("JACK_NO_START_SERVER=1");
        // There is no panel here: the menu goes to the log once the agent stops waiting for
        // one, and the tests that read it need not wait the full five seconds.
        environment.push_back("VELMORA_TEST_PANEL_GRACE_MS=300");
        agent_ = integration::ChildProcess({agentPath}, environment, home_ / "agent.log");
        agent_.expectCleanStop("the agent");
        std::optional<std::uint16_t> port;
        const auto end = Clock::now() + 15s;
        while (!port && Clock::now() < end) {
            port = integration::AgentProcess::listeningPort(agent_.pid());
            if (!port)
                std::this_thread::sleep_for(20ms);
        }
        if (!port)
            return;
        tablet_ = TabletSocket::connect(*port);
        if (tablet_) {
            const auto hello = tablet_->readFrame(10s);
            if (!hello || hello->type != 1)
                tablet_.reset();
        }
    }

    bool ready() const { return tablet_ != nullptr; }

    // Asks the agent to quit (SIGTERM) and waits; its wait status, or nothing when it did not
    // end. A clean quit is exit status 0: a sanitizer report or a crash is not.
    std::optional<int> quit() {
        tablet_.reset();
        if (agent_.pid() <= 0 || ::kill(agent_.pid(), SIGTERM) != 0)
            return std::nullopt;
        return agent_.waitForExit(60);
    }

    // The last menu the agent logged (it has no panel here), or "" before the first; waits up
    // to `limit` for one that `accept` takes.
    template <class Accept>
    std::string menuLine(Accept accept, std::chrono::seconds limit = 60s) const {
        const auto end = Clock::now() + limit;
        std::string last;
        do {
            const std::string text = log();
            const auto at = text.rfind("| Velmora by Brisvane |");
            if (at != std::string::npos) {
                const auto start = text.rfind('\n', at);
                last =
                    text.substr(start == std::string::npos ? 0 : start + 1,
                                text.find('\n', at) - (start == std::string::npos ? 0 : start + 1));
                if (accept(last))
                    return last;
            }
            std::this_thread::sleep_for(100ms);
        } while (Clock::now() < end);
        return last;
    }

    // What the agent has logged so far.
    std::string log() const {
        std::ifstream file(home_ / "agent.log");
        return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    }

    // Sends the command and waits for a status frame that `accept` takes, passing over the
    // counter watch's reports; the payload of the first taken, or "" after `limit`.
    template <class Accept>
    std::string ask(const std::string& command, Accept accept,
                    std::chrono::milliseconds limit = 10s) {
        if (!command.empty() && !tablet_->sendFrame(commandFrame, command))
            return "";
        const auto end = Clock::now() + limit;
        while (Clock::now() < end) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
            const auto frame = tablet_->readFrame(left);
            if (!frame)
                break;
            if (frame->type == statusFrame && accept(frame->payload))
                return frame->payload;
        }
        return "";
    }

    // The reply to a command whose answer starts with `prefix` (or is an "error:").
    std::string reply(const std::string& command, const std::string& prefix,
                      std::chrono::milliseconds limit = 10s) {
        return ask(
            command,
            [&](const std::string& text) {
                return text.rfind(prefix, 0) == 0 || text.rfind("error:", 0) == 0;
            },
            limit);
    }

  private:
    testing_support::TemporaryFolder home_;
    integration::ChildProcess agent_;
    std::unique_ptr<TabletSocket> tablet_;
};

#define VELMORA_REQUIRE_ACCESSIBLE_DESKTOP(desktop) \
    do {                                            \
        VELMORA_REQUIRE_AVAHI();                    \
        VELMORA_REQUIRE_DESKTOP(desktop);           \
    } while (false)

class DawOverAtspi : public ::testing::Test {
  protected:
    // The desktop, the stand-in window with `options`, and the agent with a tablet.
    void start(const std::vector<std::string>& options, bool withWindow = true) {
        if (withWindow) {
            window = std::make_unique<StandInDaw>(desktop, options);
            ASSERT_TRUE(window->ready()) << window->output();
            ASSERT_TRUE(desktop.waitForApplications(1, 60));
        }
        agent = std::make_unique<AgentOnDesktop>(desktop);
        ASSERT_TRUE(agent->ready());
        // The counter watch reports half a second after the connection, success or failure;
        // taken here, it cannot be mistaken for a command's reply.
        firstReport = agent->ask(
            "", [](const std::string&) { return true; }, 5s);
    }

    // A failed test shows what the agent logged, which tells a crash or a hang from a wrong
    // answer.
    void TearDown() override {
        if (!agent)
            return;
        const auto status = agent->quit();
        EXPECT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0)
            << "the agent did not quit cleanly: wait status "
            << (status ? std::to_string(*status) : std::string("none (still running)"));
        if (HasFailure())
            std::cerr << "--- the agent's log:\n" << agent->log() << "---\n";
    }

    AccessibleDesktop desktop;
    std::unique_ptr<StandInDaw> window;
    std::unique_ptr<AgentOnDesktop> agent;
    std::string firstReport;
};

TEST_F(DawOverAtspi, TheTabletsCommandsChangeTheWindow) {
    VELMORA_REQUIRE_ACCESSIBLE_DESKTOP(desktop);
    ASSERT_NO_FATAL_FAILURE(start({}));

    EXPECT_EQ(agent->reply("looprecord", "looprecord:"), "looprecord:on");
    EXPECT_TRUE(window->waitFor("looprecord", "on", 5));
    EXPECT_EQ(agent->reply("looprecord", "looprecord:"), "looprecord:off");
    EXPECT_TRUE(window->waitFor("looprecord", "off", 5));

    EXPECT_EQ(agent->reply("preroll:2.5", "roll:"), "roll:ok");
    EXPECT_EQ(window->state()["preroll"], "0:02.500");
    // The counter went to minutes and seconds for the entry, and back; GTK carries out a menu
    // press after answering it, so the window may still be on its way back.
    EXPECT_TRUE(window->waitFor("counter", "bars", 5)) << window->state()["counter"];

    EXPECT_EQ(agent->reply("postroll:1.25", "roll:"), "roll:ok");
    EXPECT_EQ(window->state()["postroll"], "0:01.250");
    EXPECT_EQ(agent->reply("postroll:0", "roll:"), "roll:ok");
    EXPECT_EQ(window->state()["postroll"], "0:00.000");

    EXPECT_EQ(agent->reply("counter:timecode", "counter:timecode"), "counter:timecode");
    EXPECT_TRUE(window->waitFor("counter", "timecode", 5));
    EXPECT_EQ(agent->reply("counter:samples", "counter:samples"), "counter:samples");
    EXPECT_TRUE(window->waitFor("counter", "samples", 5));
}

// A field that the accessibility interface cannot write gets the amount typed: the digits and
// Return, after the field has been focused.
TEST_F(DawOverAtspi, AFieldThatOnlyTakesKeysGetsTheAmountTyped) {
    VELMORA_REQUIRE_ACCESSIBLE_DESKTOP(desktop);
    ASSERT_NO_FATAL_FAILURE(start({"--typed-rolls"}));

    EXPECT_EQ(agent->reply("preroll:2.5", "roll:"), "roll:ok");
    EXPECT_TRUE(window->waitFor("preroll", "0:02.500", 5)) << window->state()["keys"];
    EXPECT_EQ(window->state()["keys"], "002500\u23ce");
    EXPECT_EQ(agent->reply("postroll:59.5", "roll:"), "roll:ok");
    EXPECT_TRUE(window->waitFor("postroll", "0:59.500", 5)) << window->state()["keys"];
    EXPECT_EQ(window->state()["keys"], "002500\u23ce059500\u23ce");
}

TEST_F(DawOverAtspi, TheCounterWatchSeesAChangeMadeInTheWindow) {
    VELMORA_REQUIRE_ACCESSIBLE_DESKTOP(desktop);
    ASSERT_NO_FATAL_FAILURE(start({}));
    ASSERT_EQ(firstReport, "counter:bars");

    ASSERT_TRUE(window->control("counter feet"));
    ASSERT_TRUE(window->waitFor("counter", "feet", 5));
    // The watch reads every two seconds; a later reading reports the change.
    EXPECT_EQ(agent->ask(
                  "", [](const std::string& text) { return text == "counter:feet"; }, 30s),
              "counter:feet");
}

struct FailureCase {
    const char* name;
    std::vector<std::string> windowOptions;
    bool withWindow;
    bool accessibilityOn;
    const char* command;
    const char* expected;
};

void PrintTo(const FailureCase& failure, std::ostream* out) {
    *out << failure.name;
}

class DawOverAtspiFailure : public DawOverAtspi,
                            public ::testing::WithParamInterface<FailureCase> {};

TEST_P(DawOverAtspiFailure, IsReportedAndChangesNothing) {
    VELMORA_REQUIRE_ACCESSIBLE_DESKTOP(desktop);
    const auto& failure = GetParam();
    if (!failure.accessibilityOn) {
        ASSERT_TRUE(desktop.setEnabled(false));
    }
    ASSERT_NO_FATAL_FAILURE(start(failure.windowOptions, failure.withWindow));
    const std::string command = failure.command;
    const std::string prefix = command.substr(0, command.find(':'));
    const std::string answer = prefix == "preroll" || prefix == "postroll" ? "roll:" : prefix + ":";

    EXPECT_EQ(agent->reply(command, answer), failure.expected);
    if (window) {
        const auto state = window->state();
        EXPECT_EQ(state.at("looprecord"), "off");
        EXPECT_EQ(state.at("counter"), "bars");
        EXPECT_EQ(state.at("preroll"), "0:00.000");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DawOverAtspiFailure,
    ::testing::Values(
        FailureCase{"NoWindow", {}, false, true, "looprecord", "error:protools"},
        FailureCase{"NoWindowRoll", {}, false, true, "preroll:2.5", "roll:protools"},
        FailureCase{"AccessibilityOff", {}, true, false, "looprecord", "error:accessibility"},
        FailureCase{"AccessibilityOffRoll", {}, true, false, "preroll:2.5", "roll:accessibility"},
        FailureCase{
            "AccessibilityOffCounter", {}, true, false, "counter:timecode", "error:accessibility"},
        FailureCase{
            "NoLoopRecord", {"--without", "Loop Record"}, true, true, "looprecord", "error:menu"},
        FailureCase{"NoMainCounter",
                    {"--without", "Main Counter"},
                    true,
                    true,
                    "counter:timecode",
                    "error:menu"},
        FailureCase{"NoTimecodeMode",
                    {"--without", "Timecode"},
                    true,
                    true,
                    "counter:timecode",
                    "error:menu"}),
    [](const ::testing::TestParamInfo<FailureCase>& test) { return test.param.name; });

// GTK carries out a menu press after answering it: a window held over the change itself does
// not hold up the reply, and the change arrives when the window gets round to it.
TEST_F(DawOverAtspi, AWindowSlowToCarryOutAPressIsNotWaitedFor) {
    VELMORA_REQUIRE_ACCESSIBLE_DESKTOP(desktop);
    ASSERT_NO_FATAL_FAILURE(start({"--hold-changes"}));

    // The counter watch, meanwhile, finds the held window silent: only the command's own
    // answer counts here. The window is released only after the answer came.
    EXPECT_EQ(agent->ask(
                  "looprecord",
                  [](const std::string& text) { return text.rfind("looprecord:", 0) == 0; }, 30s),
              "looprecord:on");
    EXPECT_TRUE(window->waitFor("held", "yes", 10));
    ASSERT_TRUE(window->control("release"));
    EXPECT_TRUE(window->waitFor("held", "no", 10));
    EXPECT_TRUE(window->waitFor("looprecord", "on", 10));
}

// A window that stops answering altogether holds up no command for longer than the timeout
// allows: the lookup cannot read its name and finds no DAW.
TEST_F(DawOverAtspi, AWindowThatDoesNotAnswerIsGivenUpOn) {
    VELMORA_REQUIRE_ACCESSIBLE_DESKTOP(desktop);
    ASSERT_NO_FATAL_FAILURE(start({}));
    ASSERT_TRUE(window->control("hold"));
    ASSERT_TRUE(window->waitFor("held", "yes", 10));

    EXPECT_EQ(agent->reply("looprecord", "looprecord:", 60s), "error:protools");
    // The counter watch finds the window silent too (two such answers in all, the command's
    // and the watch's, in either order).
    EXPECT_EQ(agent->ask(
                  "", [](const std::string& text) { return text == "error:protools"; }, 60s),
              "error:protools");
    // Both answers came while the window was still held.
    EXPECT_EQ(window->state()["held"], "yes");
    ASSERT_TRUE(window->control("release"));
    ASSERT_TRUE(window->waitFor("held", "no", 10));
    // Once it answers again, the watch says so, and the commands work.
    EXPECT_EQ(agent->ask(
                  "", [](const std::string& text) { return text == "counter:bars"; }, 30s),
              "counter:bars");
    EXPECT_EQ(agent->reply("looprecord", "looprecord:", 30s), "looprecord:on");
}

// Synthetic keys go wherever the keyboard focus is: while another program's window is the
// active one, the roll types nothing, into either window.
TEST_F(DawOverAtspi, KeysAreNeverTypedWhenNoDawWindowIsActive) {
    VELMORA_REQUIRE_ACCESSIBLE_DESKTOP(desktop);
    ASSERT_NO_FATAL_FAILURE(start({"--typed-rolls"}));
    ASSERT_TRUE(window->control("other"));
    ASSERT_TRUE(window->waitFor("active", "other", 10)) << window->state()["active"];

    EXPECT_EQ(agent->reply("preroll:2.5", "roll:", 30s), "roll:field");
    const auto state = window->state();
    EXPECT_EQ(state.at("otherkeys"), "");
    EXPECT_EQ(state.at("keys"), "");
    EXPECT_EQ(state.at("preroll"), "0:00.000");
}

struct HostileCase {
    const char* name;
    std::vector<std::string> windowOptions;
};

void PrintTo(const HostileCase& hostile, std::ostream* out) {
    *out << hostile.name;
}

class DawOverAtspiHostileTree : public DawOverAtspi,
                                public ::testing::WithParamInterface<HostileCase> {};

// Menus far larger, deeper or more tangled than any DAW's: the walks stay within their bounds,
// and every command is answered, with what it would answer in an ordinary window.
TEST_P(DawOverAtspiHostileTree, EveryCommandIsAnswered) {
    VELMORA_REQUIRE_ACCESSIBLE_DESKTOP(desktop);
    ASSERT_NO_FATAL_FAILURE(start(GetParam().windowOptions));

    EXPECT_EQ(agent->reply("looprecord", "looprecord:", 120s), "looprecord:on");
    EXPECT_TRUE(window->waitFor("looprecord", "on", 10));
    EXPECT_EQ(agent->reply("counter:timecode", "counter:timecode", 120s), "counter:timecode");
    EXPECT_TRUE(window->waitFor("counter", "timecode", 10));
    EXPECT_EQ(agent->reply("preroll:2.5", "roll:", 120s), "roll:ok");
    EXPECT_TRUE(window->waitFor("preroll", "0:02.500", 10));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DawOverAtspiHostileTree,
    ::testing::Values(HostileCase{"TenThousandEntries", {"--many-entries", "10000"}},
                      HostileCase{"FiftyLevels", {"--deep-menu", "50"}},
                      HostileCase{"AnEntryAmongItsOwnChildren", {"--loop-menu"}}),
    [](const ::testing::TestParamInfo<HostileCase>& test) { return test.param.name; });

// The user switches accessibility on while the agent runs: the agent sees it without being
// told, and the next command works.
TEST_F(DawOverAtspi, AccessibilitySwitchedOnWhileTheAgentRunsIsSeen) {
    VELMORA_REQUIRE_ACCESSIBLE_DESKTOP(desktop);
    ASSERT_TRUE(desktop.setEnabled(false));
    ASSERT_NO_FATAL_FAILURE(start({}));
    EXPECT_EQ(agent->reply("looprecord", "looprecord:"), "error:accessibility");
    const std::string offered = "Allow counter switching (Accessibility)\u2026";
    const auto showsOffer = [&](const std::string& line) {
        return line.find(offered) != std::string::npos;
    };
    EXPECT_TRUE(showsOffer(agent->menuLine(showsOffer)));

    ASSERT_TRUE(desktop.setEnabled(true));
    // The menu line goes with nothing else changing.
    EXPECT_FALSE(
        showsOffer(agent->menuLine([&](const std::string& line) { return !showsOffer(line); })));
    EXPECT_EQ(agent->reply("looprecord", "looprecord:", 30s), "looprecord:on");
    EXPECT_TRUE(window->waitFor("looprecord", "on", 10));
}

// The accessibility bus launcher keeps its name on the session bus and stops answering: the
// menu is rebuilt as the state changes (the tablet's hello), and a command is answered.
TEST_F(DawOverAtspi, ALauncherThatNeverAnswersHoldsNothingUp) {
    VELMORA_REQUIRE_ACCESSIBLE_DESKTOP(desktop);
    window = std::make_unique<StandInDaw>(desktop, std::vector<std::string>{});
    ASSERT_TRUE(window->ready()) << window->output();
    ASSERT_TRUE(desktop.waitForApplications(1, 60));
    ASSERT_TRUE(desktop.freezeLauncher(true));
    agent = std::make_unique<AgentOnDesktop>(desktop);
    ASSERT_TRUE(agent->ready());

    EXPECT_EQ(agent->reply("looprecord", "looprecord:", 60s), "error:accessibility");
    // The menu, in the agent's log for want of a panel, shows the tablet.
    const auto showsTablet = [](const std::string& line) {
        return line.find("iPad connected") != std::string::npos;
    };
    EXPECT_TRUE(showsTablet(agent->menuLine(showsTablet))) << agent->log();
    EXPECT_EQ(window->state()["looprecord"], "off");
}

}  // namespace
