#pragma once

#include <string>

namespace platform::linux_backend {

// Where the agent shows its status item and alerts, decided once at start.
enum class Surface {
    desktop,   // a StatusNotifierItem in the panel and GTK dialogs
    terminal,  // the menu drawn on the terminal it was started from
    log,       // one log line per menu rebuild; alerts get no answer
};

// Where log lines go.
enum class LogSink {
    terminal,       // above the terminal's menu
    standardError,  // standard error, which someone reads: a terminal, a pipe or a file
    system,         // the journal, else syslog, else standard error after all
};

// What the environment offers, read once at start.
struct SessionFacts {
    bool display = false;     // DISPLAY or WAYLAND_DISPLAY is set
    bool sessionBus = false;  // DBUS_SESSION_BUS_ADDRESS is set, or the user bus socket exists
    bool terminal = false;    // standard input and output are a terminal
    bool stderrRead = false;  // standard error is a terminal, a pipe or a regular file
    bool stderrTerminal = false;
};

SessionFacts sessionFacts();

// A graphical session wins over a terminal, which wins over the log.
Surface chooseSurface(const SessionFacts& facts);

// On the desktop, standard error usually ends in a file nobody reads (~/.xsession-errors) or
// nowhere: the system log is where a desktop user looks. Elsewhere whoever collects standard
// error gets the lines.
LogSink chooseLogSink(Surface surface, const SessionFacts& facts);

}  // namespace platform::linux_backend
