#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "integration/common.hpp"
#include "support/temporary_folder.hpp"

namespace integration {

// A child process started with its own environment, stopped with SIGTERM (then SIGKILL) when
// it goes. It is sent SIGTERM when the thread that started it ends, so that nothing a test
// started outlives a test process that crashed or timed out.
class ChildProcess {
  public:
    ChildProcess() = default;
    // Starts `arguments` with `environment`; standard output and error go to `outputFile`
    // (empty: /dev/null). `keepFd`, when not -1, is left open in the child.
    ChildProcess(const std::vector<std::string>& arguments,
                 const std::vector<std::string>& environment, const std::string& outputFile,
                 int keepFd = -1);
    ~ChildProcess();
    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    // The wait status once it has ended within `seconds`; nothing if still running.
    std::optional<int> waitForExit(double seconds);
    // SIGTERM, and SIGKILL only when it has not ended within the stop time. Returns the wait
    // status.
    std::optional<int> stop();
    // For the programs of ours: stopping it fails the current test unless it ends cleanly,
    // with exit status 0 or by the SIGTERM it was sent, within `seconds` (a sanitizer's exit
    // checks take a while). A sanitizer report ends a program with another status. `name`
    // says which program in the failure.
    void expectCleanStop(std::string name, double seconds = 60);

  private:
    pid_t pid_ = -1;
    std::optional<int> status_;
    std::string checkedName_;  // empty: any end will do
    double stopSeconds_ = 5;
};

// "exit status N" or "killed by signal N (NAME)", for failure messages.
std::string describeStatus(int status);

// The process environment with `overrides` ("NAME=value") in place of the same names and
// `removed` names left out.
std::vector<std::string> environmentWith(const std::vector<std::string>& overrides,
                                         const std::vector<std::string>& removed = {});

// A graphical session of the test's own: an Xvfb display and a private session bus, both
// stopped when it goes. No window manager, no panel.
class PrivateDesktop {
  public:
    PrivateDesktop();
    PrivateDesktop(const PrivateDesktop&) = delete;
    PrivateDesktop& operator=(const PrivateDesktop&) = delete;

    // Empty when Xvfb or dbus-daemon is missing or did not start; `problem()` says which.
    bool ready() const { return problem_.empty(); }
    const std::string& problem() const { return problem_; }
    const std::string& display() const { return display_; }        // ":N"
    const std::string& busAddress() const { return busAddress_; }  // "unix:path=..."
    // DISPLAY and DBUS_SESSION_BUS_ADDRESS for a process in this session.
    std::vector<std::string> environment() const;

    // Runs xdotool with `arguments` on this display; its standard output, and false on failure.
    bool xdotool(const std::vector<std::string>& arguments, std::string* output = nullptr) const;
    // The window of the agent's dialog, found by its title; empty if none shows within 30 s (GTK
    // under a sanitizer on a loaded machine starts slowly).
    std::string agentDialog() const;

  private:
    testing_support::TemporaryFolder folder_;
    ChildProcess xvfb_;
    ChildProcess waker_;  // ends before the display it wakes
    ChildProcess bus_;
    std::string display_;
    std::string busAddress_;
    std::string problem_;
};

// The desktop GTK in the test's own process is opened on, GTK being able to open only one per
// process: Xvfb and a private bus, started and GTK initialised on first use.
const PrivateDesktop& gtkDesktop();

// The built agent in `desktop`'s session, without a terminal, with `home` as its home folder
// and its output in home/agent.log. Stopping it checks that it ended cleanly.
ChildProcess startAgentOnDesktop(const PrivateDesktop& desktop,
                                 const testing_support::TemporaryFolder& home);

}  // namespace integration

// Skips the test when `desktop` (anything with ready() and problem()) could not be had and it
// is run by hand; fails it in CI.
#define VELMORA_REQUIRE_DESKTOP(desktop)         \
    do {                                         \
        if (!(desktop).ready()) {                \
            if (integration::inCi())             \
                FAIL() << (desktop).problem();   \
            GTEST_SKIP() << (desktop).problem(); \
        }                                        \
    } while (false)
