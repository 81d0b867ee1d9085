#pragma once

#include <termios.h>

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/alerts.hpp"
#include "platform/queue.hpp"
#include "platform/status_item.hpp"

namespace platform::linux_backend {

// The terminal the agent was started from, used as its menu bar: the status menu is drawn in
// place at the bottom and redrawn on every change, log lines scroll above it, alerts replace it
// while they wait for an answer, and keys choose menu lines. Echo and line editing are off while
// it runs; the terminal is given back as it was when the screen goes away, at exit and when the
// process dies of a signal.
class TerminalScreen {
  public:
    // Takes over the terminal when `input` and `output` are both terminals and this process is
    // in the foreground; nothing otherwise. Menu choices are delivered on `mainQueue`.
    static std::unique_ptr<TerminalScreen> open(Queue& mainQueue, int input, int output);

    TerminalScreen(const TerminalScreen&) = delete;
    TerminalScreen& operator=(const TerminalScreen&) = delete;
    ~TerminalScreen();

    // Main thread: what the status item shows, and who hears a chosen line.
    void showMenu(std::string title, std::string toolTip, std::vector<MenuLine> lines);
    void setMenuHandler(std::function<void(MenuAction)> chosen);

    // Main thread: shows the alert and waits for its answer (see Alerts::runModal). Nothing when
    // the terminal's input is gone or the program is quitting.
    std::optional<std::size_t> ask(const Alert& alert);

    // Any thread: one line of text above the menu, its control characters made visible.
    void printAbove(std::string_view line);

    // Any thread: the program is quitting; an alert waiting for an answer gets none, and no
    // further alert waits.
    void quitting();

    // Gives the terminal back: the menu is erased, the cursor shown, echo and line editing
    // restored. Done once; later drawing does nothing.
    void restore();

    // Also gives the terminal back when the process is killed by a fatal signal (a crash).
    static void restoreOnFatalSignals();

  private:
    TerminalScreen(Queue& mainQueue, int input, int output, const termios& saved);

    void readKeys();
    void keysRead(std::string_view bytes);
    void keyPressed(const std::string& key);
    std::size_t columns() const;
    // Each with mutex_ held.
    std::string eraseLocked();
    std::string drawLocked();
    // Erases the menu, writes `above` (whole lines), draws the menu or alert again.
    void redrawLocked(std::string_view above = "");
    void writeLocked(std::string_view bytes);

    Queue& mainQueue_;
    const int input_;
    const int output_;
    const termios saved_;
    int wake_[2] = {-1, -1};
    std::thread reader_;
    // Posted tasks hold this weakly and do nothing once the screen is gone.
    std::shared_ptr<TerminalScreen*> self_;

    std::mutex mutex_;
    std::condition_variable answered_;
    std::string title_;
    std::string toolTip_;
    std::vector<MenuLine> lines_;
    std::size_t drawnRows_ = 0;
    std::optional<Alert> alert_;
    std::optional<std::optional<std::size_t>> answer_;
    bool inputClosed_ = false;
    bool quitting_ = false;
    bool restored_ = false;

    std::function<void(MenuAction)> chosen_;  // main thread only
};

}  // namespace platform::linux_backend
