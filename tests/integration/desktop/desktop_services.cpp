#include "desktop_services.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <gtk/gtk.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>
#include <utility>

extern char** environ;

namespace integration {
namespace {

using namespace std::chrono_literals;

// One line from `fd`, waiting at most `seconds`.
std::string readLine(int fd, double seconds) {
    std::string line;
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        pollfd watched{fd, POLLIN, 0};
        if (::poll(&watched, 1, 50) <= 0)
            continue;
        char c = 0;
        if (::read(fd, &c, 1) != 1)
            break;
        if (c == '\n')
            return line;
        line += c;
    }
    return line;
}

bool onPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::string folders = path != nullptr ? path : "/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= folders.size()) {
        const auto end = folders.find(':', start);
        const std::string folder = folders.substr(start, end - start);
        if (!folder.empty() && ::access((folder + "/" + program).c_str(), X_OK) == 0)
            return true;
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return false;
}

// A path as a value in a D-Bus address: bytes outside a small safe set are percent-encoded.
std::string addressValue(const std::string& path) {
    static const std::string safe =
        "-_/.\\*abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::string out;
    for (const char c : path) {
        if (safe.find(c) != std::string::npos) {
            out += c;
        } else {
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02x", static_cast<unsigned char>(c));
            out += escaped;
        }
    }
    return out;
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& arguments,
                           const std::vector<std::string>& environment,
                           const std::string& outputFile, int keepFd) {
    std::vector<std::string> args = arguments;
    std::vector<std::string> env = environment;
    std::vector<char*> argv;
    for (auto& argument : args)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& entry : env)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    const pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ != 0)
        return;
    // Ends with the test: SIGTERM when the thread that forked it ends, and at once if that
    // already happened before this line.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != parent)
        ::_exit(127);
    const int input = ::open("/dev/null", O_RDONLY);
    const int output = outputFile.empty()
                           ? ::open("/dev/null", O_WRONLY)
                           : ::open(outputFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    ::dup2(input, STDIN_FILENO);
    ::dup2(output, STDOUT_FILENO);
    ::dup2(output, STDERR_FILENO);
    for (int fd = 3; fd < 1024; ++fd) {
        if (fd != keepFd)
            ::close(fd);
    }
    ::execve(argv[0], argv.data(), envp.data());
    ::execvpe(argv[0], argv.data(), envp.data());
    ::_exit(127);
}

ChildProcess::~ChildProcess() {
    stop();
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      status_(other.status_),
      checkedName_(std::move(other.checkedName_)),
      stopSeconds_(other.stopSeconds_) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        stop();
        pid_ = std::exchange(other.pid_, -1);
        status_ = other.status_;
        checkedName_ = std::move(other.checkedName_);
        stopSeconds_ = other.stopSeconds_;
    }
    return *this;
}

void ChildProcess::expectCleanStop(std::string name, double seconds) {
    checkedName_ = std::move(name);
    stopSeconds_ = seconds;
}

std::optional<int> ChildProcess::waitForExit(double seconds) {
    if (pid_ <= 0 || status_)
        return status_;
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    do {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            status_ = status;
            return status_;
        }
        std::this_thread::sleep_for(20ms);
    } while (std::chrono::steady_clock::now() < end);
    return std::nullopt;
}

std::optional<int> ChildProcess::stop() {
    if (pid_ <= 0 || status_)
        return status_;
    ::kill(pid_, SIGTERM);
    if (waitForExit(stopSeconds_)) {
        const int status = *status_;
        const bool clean = (WIFEXITED(status) && WEXITSTATUS(status) == 0) ||
                           (WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
        if (!checkedName_.empty() && !clean)
            ADD_FAILURE() << checkedName_
                          << " did not end cleanly on SIGTERM: " << describeStatus(status);
        return status_;
    }
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    status_ = status;
    if (!checkedName_.empty())
        ADD_FAILURE() << checkedName_ << " did not end within " << stopSeconds_
                      << " s of SIGTERM and was killed";
    return status_;
}

std::string describeStatus(int status) {
    if (WIFEXITED(status))
        return "exit status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) {
        const char* name = ::sigabbrev_np(WTERMSIG(status));
        return "killed by signal " + std::to_string(WTERMSIG(status)) + " (SIG" +
               (name != nullptr ? name : "?") + ")";
    }
    return "wait status " + std::to_string(status);
}

std::vector<std::string> environmentWith(const std::vector<std::string>& overrides,
                                         const std::vector<std::string>& removed) {
    std::vector<std::string> environment = overrides;
    auto nameOf = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
    for (char** variable = environ; *variable != nullptr; ++variable) {
        const std::string entry = *variable;
        const std::string name = nameOf(entry);
        bool replaced = false;
        for (const auto& override : overrides)
            replaced = replaced || nameOf(override) == name;
        for (const auto& gone : removed)
            replaced = replaced || gone == name;
        if (!replaced)
            environment.push_back(entry);
    }
    return environment;
}

PrivateDesktop::PrivateDesktop() {
    for (const char* program : {"Xvfb", "dbus-daemon", "xdotool"}) {
        if (!onPath(program)) {
            problem_ = std::string(program) + " is not installed (scripts/install-deps)";
            return;
        }
    }
    // Xvfb picks a free display number itself and writes it to the descriptor.
    int pipe[2];
    if (::pipe2(pipe, O_CLOEXEC) != 0) {
        problem_ = "no pipe";
        return;
    }
    ::fcntl(pipe[1], F_SETFD, 0);
    xvfb_ = ChildProcess({"Xvfb", "-displayfd", std::to_string(pipe[1]), "-screen", "0",
                          "1024x600x24", "-nolisten", "tcp"},
                         environmentWith({}), folder_ / "xvfb.log", pipe[1]);
    ::close(pipe[1]);
    const std::string number = readLine(pipe[0], 15);
    ::close(pipe[0]);
    if (number.empty()) {
        problem_ = "Xvfb did not start";
        return;
    }
    display_ = ":" + number;
    // Without it, one new client in forty or so waits for ever for the server's greeting.
    waker_ = ChildProcess({VELMORA_X_WAKER}, environmentWith({"DISPLAY=" + display_}),
                          folder_ / "waker.log");

    std::ofstream(folder_ / "bus.conf")
        << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
           "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig><type>session</type><listen>unix:dir="
        << addressValue(folder_.path())
        << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
           "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
           "<allow own=\"*\"/></policy></busconfig>\n";
    if (::pipe2(pipe, O_CLOEXEC) != 0) {
        problem_ = "no pipe";
        return;
    }
    ::fcntl(pipe[1], F_SETFD, 0);
    bus_ = ChildProcess({"dbus-daemon", "--config-file=" + (folder_ / "bus.conf"), "--nofork",
                         "--print-address=" + std::to_string(pipe[1])},
                        environmentWith({}), folder_ / "bus.log", pipe[1]);
    ::close(pipe[1]);
    busAddress_ = readLine(pipe[0], 15);
    ::close(pipe[0]);
    if (busAddress_.empty())
        problem_ = "dbus-daemon did not start";
}

std::vector<std::string> PrivateDesktop::environment() const {
    // The private bus has no accessibility bus, which GTK's accessibility bridge would look
    // for, warn about and leak a little over; a desktop session has one.
    return {"DISPLAY=" + display_, "DBUS_SESSION_BUS_ADDRESS=" + busAddress_, "NO_AT_BRIDGE=1"};
}

std::string PrivateDesktop::agentDialog() const {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
        std::string found;
        if (xdotool({"search", "--onlyvisible", "--name", "^Velmora by Brisvane$"}, &found)) {
            std::string window = found.substr(0, found.find('\n'));
            if (!window.empty())
                return window;
        }
        if (std::chrono::steady_clock::now() >= end)
            return {};
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

bool PrivateDesktop::xdotool(const std::vector<std::string>& arguments, std::string* output) const {
    std::vector<std::string> command{"xdotool"};
    command.insert(command.end(), arguments.begin(), arguments.end());
    std::string file = folder_ / "xdotool.out";
    std::remove(file.c_str());
    ChildProcess run(command, environmentWith({"DISPLAY=" + display_}), file);
    const auto status = run.waitForExit(20);
    if (output != nullptr) {
        std::ifstream in(file);
        output->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
}

const PrivateDesktop& gtkDesktop() {
    static const PrivateDesktop desktop;
    static const bool opened = [] {
        if (!desktop.ready())
            return false;
        ::setenv("DISPLAY", desktop.display().c_str(), 1);
        ::unsetenv("WAYLAND_DISPLAY");
        // As for the agent in these sessions: no accessibility bridge without an accessibility
        // bus.
        ::setenv("NO_AT_BRIDGE", "1", 1);
        return gtk_init_check(nullptr, nullptr) != FALSE;
    }();
    static_cast<void>(opened);
    return desktop;
}

ChildProcess startAgentOnDesktop(const PrivateDesktop& desktop,
                                 const testing_support::TemporaryFolder& home) {
    std::vector<std::string> overrides = desktop.environment();
    overrides.insert(overrides.end(),
                     {"HOME=" + home.path(), "XDG_CONFIG_HOME=" + (home / ".config"),
                      "XDG_DATA_HOME=" + (home / ".local/share"), "JACK_NO_START_SERVER=1",
                      // No test waits the full five seconds for a panel that never comes.
                      "VELMORA_TEST_PANEL_GRACE_MS=300"});
    ChildProcess agent({VELMORA_BUNDLE_DIR "/Contents/MacOS/Brisvane Velmora"},
                       environmentWith(overrides, {"WAYLAND_DISPLAY", "XDG_RUNTIME_DIR"}),
                       home / "agent.log");
    agent.expectCleanStop("the agent");
    return agent;
}

}  // namespace integration
