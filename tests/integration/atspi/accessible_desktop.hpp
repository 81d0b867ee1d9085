#pragma once

#include <sys/types.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "integration/desktop/desktop_services.hpp"
#include "support/temporary_folder.hpp"

namespace integration {

// A private graphical session with the desktop's accessibility bus: Xvfb, a session bus, and
// at-spi-bus-launcher on it (which starts the accessibility bus and its registry), with
// toolkit accessibility switched on. Programs started with environment() expose their
// windows on that bus.
class AccessibleDesktop {
  public:
    AccessibleDesktop();
    ~AccessibleDesktop();
    AccessibleDesktop(const AccessibleDesktop&) = delete;
    AccessibleDesktop& operator=(const AccessibleDesktop&) = delete;

    bool ready() const { return problem_.empty(); }
    const std::string& problem() const { return problem_; }
    const PrivateDesktop& desktop() const { return desktop_; }
    // DISPLAY and the session bus, with GTK's accessibility bridge allowed.
    std::vector<std::string> environment() const;

    // Toolkit accessibility on or off (org.a11y.Status IsEnabled); false when not taken.
    bool setEnabled(bool enabled);
    // Stops (SIGSTOP) or resumes the accessibility bus launcher: it keeps its name and its
    // connections on the session bus, and answers nothing while stopped.
    bool freezeLauncher(bool frozen);
    // Waits until the registry lists at least `count` applications.
    bool waitForApplications(int count, double seconds);

  private:
    std::optional<std::string> gdbus(const std::vector<std::string>& arguments) const;

    testing_support::TemporaryFolder folder_;
    PrivateDesktop desktop_;
    ChildProcess launcher_;
    std::string accessibilityBus_;
    std::string problem_;
    bool frozen_ = false;
};

// The stand-in DAW window (velmora-standin-daw) on an accessible desktop.
class StandInDaw {
  public:
    StandInDaw(const AccessibleDesktop& desktop, const std::vector<std::string>& options);

    bool ready() const { return ready_; }
    pid_t pid() const { return process_.pid(); }
    // The window's state: "looprecord", "counter", "preroll", "postroll", "keys".
    std::map<std::string, std::string> state() const;
    // Waits until `key` reads `value`; false after `seconds`.
    bool waitFor(const std::string& key, const std::string& value, double seconds) const;
    // A line for the window's control pipe: "counter MODE", "hold", "release", "other".
    bool control(const std::string& line) const;
    std::string output() const;

  private:
    testing_support::TemporaryFolder folder_;
    ChildProcess process_;
    bool ready_ = false;
    std::optional<int> ended_;
};

}  // namespace integration
