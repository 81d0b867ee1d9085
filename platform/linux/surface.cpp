#include "platform/linux/surface.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace platform::linux_backend {
namespace {

bool set(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && value[0] != '\0';
}

// The systemd user bus, which GIO finds without DBUS_SESSION_BUS_ADDRESS.
bool userBusSocket() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime == nullptr || runtime[0] != '/')
        return false;
    struct stat status {};
    return ::stat((std::string(runtime) + "/bus").c_str(), &status) == 0 &&
           S_ISSOCK(status.st_mode);
}

}  // namespace

SessionFacts sessionFacts() {
    SessionFacts facts;
    facts.display = set("DISPLAY") || set("WAYLAND_DISPLAY");
    facts.sessionBus = set("DBUS_SESSION_BUS_ADDRESS") || userBusSocket();
    facts.terminal = ::isatty(STDIN_FILENO) == 1 && ::isatty(STDOUT_FILENO) == 1;
    facts.stderrTerminal = ::isatty(STDERR_FILENO) == 1;
    struct stat status {};
    facts.stderrRead =
        facts.stderrTerminal || (::fstat(STDERR_FILENO, &status) == 0 &&
                                 (S_ISFIFO(status.st_mode) || S_ISREG(status.st_mode)));
    return facts;
}

Surface chooseSurface(const SessionFacts& facts) {
    if (facts.display && facts.sessionBus)
        return Surface::desktop;
    if (facts.terminal)
        return Surface::terminal;
    return Surface::log;
}

LogSink chooseLogSink(Surface surface, const SessionFacts& facts) {
    if (surface == Surface::terminal)
        return LogSink::terminal;
    if (facts.stderrTerminal)
        return LogSink::standardError;
    if (surface == Surface::log && facts.stderrRead)
        return LogSink::standardError;
    return LogSink::system;
}

}  // namespace platform::linux_backend
