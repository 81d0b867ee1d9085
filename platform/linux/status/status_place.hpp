#pragma once

#include <memory>
#include <string>

#include "platform/status_item.hpp"

namespace platform::linux_backend {

// Where the desktop's status item shows.
enum class StatusPlace {
    panel,     // a StatusNotifierItem in the panel (also while waiting for a panel)
    tray,      // an XEmbed system tray icon, for trays that know no StatusNotifierItems
    terminal,  // the menu drawn on the terminal the agent was started from
    log,       // one compact log line per menu rebuild
};

// What the session offers the status item at the moment of choosing.
struct StatusPlaceFacts {
    bool panelHost = false;  // a StatusNotifierWatcher with a host registered
    bool graceOver = false;  // the wait for a panel that starts after the agent has ended
    bool tray = false;       // an XEmbed tray manager owns the screen's tray selection
    bool terminal = false;   // standard input and output are a terminal
};

// A panel wins; while one may still come nothing else is shown; then a tray icon, then the
// terminal, then the log, so the agent is never silent.
StatusPlace chooseStatusPlace(const StatusPlaceFacts& facts);

// "the system tray", "the terminal", ...: where the log says the item went.
std::string describe(StatusPlace place);

// The places other than the panel, asked for when the panel has nobody to show the item.
class StatusPlaces {
  public:
    StatusPlaces() = default;
    StatusPlaces(const StatusPlaces&) = delete;
    StatusPlaces& operator=(const StatusPlaces&) = delete;
    virtual ~StatusPlaces() = default;

    // Main thread: whether a tray and a terminal are there now.
    virtual bool trayPresent() = 0;
    virtual bool terminalPresent() = 0;
    // Main thread: the status bar of `place` (tray, terminal or log); nothing when it cannot
    // be had after all (the terminal belongs to another process group). The log always can.
    [[nodiscard]] virtual std::unique_ptr<StatusBar> open(StatusPlace place) = 0;
};

}  // namespace platform::linux_backend
