#include "accessible_desktop.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "integration/common.hpp"

namespace integration {
namespace {

using namespace std::chrono_literals;

const std::string launcherPath = "/usr/libexec/at-spi-bus-launcher";

}  // namespace

AccessibleDesktop::AccessibleDesktop() {
    if (!desktop_.ready()) {
        problem_ = desktop_.problem();
        return;
    }
    if (::access(launcherPath.c_str(), X_OK) != 0) {
        problem_ = launcherPath + " is not installed (scripts/install-deps)";
        return;
    }
    // The memory settings backend keeps the launcher's switch away from the user's settings.
    launcher_ = ChildProcess({launcherPath, "--launch-immediately"},
                             environmentWith({"DISPLAY=" + desktop_.display(),
                                              "DBUS_SESSION_BUS_ADDRESS=" + desktop_.busAddress(),
                                              "GSETTINGS_BACKEND=memory"},
                                             {"NO_AT_BRIDGE"}),
                             "");
    const auto end = std::chrono::steady_clock::now() + 15s;
    while (std::chrono::steady_clock::now() < end) {
        if (auto address = gdbus({"--session", "--dest", "org.a11y.Bus", "--object-path",
                                  "/org/a11y/bus", "--method", "org.a11y.Bus.GetAddress"})) {
            // "('unix:path=...,guid=...',)"
            const auto open = address->find('\'');
            const auto close = address->rfind('\'');
            if (open != std::string::npos && close > open)
                accessibilityBus_ = address->substr(open + 1, close - open - 1);
            if (!setEnabled(true))
                problem_ = "the accessibility bus launcher does not take IsEnabled";
            return;
        }
        std::this_thread::sleep_for(50ms);
    }
    problem_ = "at-spi-bus-launcher did not start";
}

AccessibleDesktop::~AccessibleDesktop() {
    if (frozen_)
        freezeLauncher(false);
    launcher_.stop();
}

bool AccessibleDesktop::freezeLauncher(bool frozen) {
    if (launcher_.pid() <= 0 || ::kill(launcher_.pid(), frozen ? SIGSTOP : SIGCONT) != 0)
        return false;
    frozen_ = frozen;
    return true;
}

// gdbus with `arguments`, in this session; its output, or nothing when it failed. A program
// of its own rather than GDBus in this process, whose worker thread ThreadSanitizer cannot
// follow.
std::optional<std::string> AccessibleDesktop::gdbus(
    const std::vector<std::string>& arguments) const {
    std::vector<std::string> command{"gdbus", "call"};
    command.insert(command.end(), arguments.begin(), arguments.end());
    const std::string output = folder_ / "gdbus.out";
    std::remove(output.c_str());
    ChildProcess run(command, environment(), output);
    const auto status = run.waitForExit(10);
    if (!status || !WIFEXITED(*status) || WEXITSTATUS(*status) != 0)
        return std::nullopt;
    return fileText(output);
}

std::vector<std::string> AccessibleDesktop::environment() const {
    return environmentWith(
        {"DISPLAY=" + desktop_.display(), "DBUS_SESSION_BUS_ADDRESS=" + desktop_.busAddress(),
         "GSETTINGS_BACKEND=memory"},
        {"NO_AT_BRIDGE", "AT_SPI_BUS_ADDRESS", "WAYLAND_DISPLAY"});
}

bool AccessibleDesktop::setEnabled(bool enabled) {
    return gdbus({"--session", "--dest", "org.a11y.Bus", "--object-path", "/org/a11y/bus",
                  "--method", "org.freedesktop.DBus.Properties.Set", "org.a11y.Status", "IsEnabled",
                  enabled ? "<true>" : "<false>"})
        .has_value();
}

bool AccessibleDesktop::waitForApplications(int count, double seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    do {
        // "([(':1.3', objectpath '/org/a11y/atspi/accessible/root')],)"
        const auto children =
            gdbus({"--address", accessibilityBus_, "--dest", "org.a11y.atspi.Registry",
                   "--object-path", "/org/a11y/atspi/accessible/root", "--method",
                   "org.a11y.atspi.Accessible.GetChildren"});
        int listed = 0;
        for (auto at = children ? children->find("objectpath") : std::string::npos;
             at != std::string::npos; at = children->find("objectpath", at + 1))
            ++listed;
        if (listed >= count)
            return true;
        std::this_thread::sleep_for(100ms);
    } while (std::chrono::steady_clock::now() < end);
    return false;
}

StandInDaw::StandInDaw(const AccessibleDesktop& desktop, const std::vector<std::string>& options) {
    const std::string pipe = folder_ / "control";
    ::mkfifo(pipe.c_str(), 0600);
    std::vector<std::string> arguments{VELMORA_STANDIN_DAW, "--state", folder_ / "state",
                                       "--control", pipe};
    arguments.insert(arguments.end(), options.begin(), options.end());
    process_ = ChildProcess(arguments, desktop.environment(), folder_ / "output");
    // A window that ended before it was ready never will be; its status says how it ended.
    waitUntil(
        [this] {
            ready_ = output().find("ready") != std::string::npos;
            return ready_ || (ended_ = process_.waitForExit(0)).has_value();
        },
        60s);
}

std::map<std::string, std::string> StandInDaw::state() const {
    std::map<std::string, std::string> values;
    std::istringstream lines(fileText(folder_ / "state"));
    std::string line;
    while (std::getline(lines, line)) {
        const auto equals = line.find('=');
        if (equals != std::string::npos)
            values[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return values;
}

bool StandInDaw::waitFor(const std::string& key, const std::string& value, double seconds) const {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    do {
        if (state()[key] == value)
            return true;
        std::this_thread::sleep_for(20ms);
    } while (std::chrono::steady_clock::now() < end);
    return false;
}

bool StandInDaw::control(const std::string& line) const {
    const int fd = ::open((folder_ / "control").c_str(), O_WRONLY | O_NONBLOCK);
    if (fd < 0)
        return false;
    const std::string text = line + "\n";
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return written;
}

std::string StandInDaw::output() const {
    std::string text = fileText(folder_ / "output");
    if (ended_)
        text +=
            "[the window ended before it was ready: wait status " + std::to_string(*ended_) + "]";
    return text;
}

}  // namespace integration
