#include "private_desktop.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>

extern char** environ;

namespace bench {
namespace {

using Clock = std::chrono::steady_clock;

// Starts `arguments` with descriptor 3 the writing end of a new pipe, and reads the first line
// the program writes there; the program's own output is dropped.
std::optional<std::string> startAndReadLine(std::vector<std::string> arguments, pid_t& pid) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 3);  // a duplicate is inherited
    std::vector<char*> argv;
    for (auto& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    const int spawned = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (spawned != 0) {
        pid = -1;
        ::close(fds[0]);
        return std::nullopt;
    }
    std::string line;
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    while (Clock::now() < deadline) {
        pollfd ready{fds[0], POLLIN, 0};
        if (::poll(&ready, 1, 200) <= 0)
            continue;
        char c = 0;
        if (::read(fds[0], &c, 1) != 1 || c == '\n')
            break;
        line += c;
    }
    ::close(fds[0]);
    if (line.empty())
        return std::nullopt;
    return line;
}

void end(pid_t& pid) {
    if (pid <= 0)
        return;
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    pid = -1;
}

}  // namespace

PrivateDesktop::PrivateDesktop() {
    // Xvfb picks a free display number and writes it to descriptor 3.
    const auto display = startAndReadLine(
        {"Xvfb", "-displayfd", "3", "-screen", "0", "1024x768x24", "-nolisten", "tcp"}, xvfb_);
    if (!display) {
        problem_ = "Xvfb did not start";
        return;
    }
    display_ = ":" + *display;
    const auto address =
        startAndReadLine({"dbus-daemon", "--session", "--nofork", "--print-address=3"}, bus_);
    if (!address) {
        problem_ = "dbus-daemon did not start";
        return;
    }
    busAddress_ = *address;
}

PrivateDesktop::~PrivateDesktop() {
    end(bus_);
    end(xvfb_);
}

std::vector<std::string> PrivateDesktop::environment() const {
    return {"DISPLAY=" + display_, "DBUS_SESSION_BUS_ADDRESS=" + busAddress_};
}

}  // namespace bench
