#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace bench {

// A graphical session of the benchmark's own, for measuring the agent as a desktop user runs
// it: an Xvfb display and a private session bus, both ended when this goes.
class PrivateDesktop {
  public:
    PrivateDesktop();
    PrivateDesktop(const PrivateDesktop&) = delete;
    PrivateDesktop& operator=(const PrivateDesktop&) = delete;
    ~PrivateDesktop();

    // Why there is no session (Xvfb or dbus-daemon missing or not starting); empty when it runs.
    const std::string& problem() const { return problem_; }
    // DISPLAY and DBUS_SESSION_BUS_ADDRESS for a program to run in the session.
    std::vector<std::string> environment() const;
    // The session bus alone, for a program without the display.
    std::string sessionBus() const { return "DBUS_SESSION_BUS_ADDRESS=" + busAddress_; }

  private:
    pid_t xvfb_ = -1;
    pid_t bus_ = -1;
    std::string display_;
    std::string busAddress_;
    std::string problem_;
};

}  // namespace bench
