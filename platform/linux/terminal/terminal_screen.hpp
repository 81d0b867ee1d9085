#pragma once

#include <termios.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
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
// while they wait for an answer, and keys choose menu lines. Echo, line editing and flow control
// (Ctrl-S) are off while it runs; the terminal is given back as it was when the screen goes away,
// at exit and when the process dies of a signal.
//
// Drawing happens on a thread of its own, so a terminal that stops taking output (a stalled SSH
// session, a window nobody reads) holds up no caller: changes made meanwhile are drawn together
// once it takes bytes again, and log lines beyond a bound are dropped and counted.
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

    // Log lines waiting to be drawn beyond which further ones are dropped and counted.
    static constexpr std::size_t maxWaitingLines = 200;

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
    void drawLoop();
    // Each with mutex_ held.
    std::string eraseLocked();
    std::string drawLocked();
    std::string takeWaitingLinesLocked();
    void redrawLocked();  // asks the drawing thread to draw the present state

    Queue& mainQueue_;
    const int input_;
    const int output_;
    // What the drawing thread writes to: the terminal opened afresh without blocking, so that
    // waiting for it can be given up; `output_` itself where that cannot be done.
    int drawOutput_ = -1;
    const termios saved_;
    int wake_[2] = {-1, -1};
    std::thread reader_;
    std::thread drawer_;
    std::atomic<bool> stopDrawing_{false};
    // Posted tasks hold this weakly and do nothing once the screen is gone.
    std::shared_ptr<TerminalScreen*> self_;

    std::mutex mutex_;
    std::condition_variable answered_;
    std::string title_;
    std::string toolTip_;
    std::vector<MenuLine> lines_;
    std::size_t drawnRows_ = 0;  // the drawing thread's
    std::condition_variable drawWanted_;
    bool dirty_ = false;
    std::deque<std::string> waitingLines_;
    std::size_t droppedLines_ = 0;
    std::optional<Alert> alert_;
    std::optional<std::optional<std::size_t>> answer_;
    bool inputClosed_ = false;
    bool quitting_ = false;
    bool restoring_ = false;
    bool restored_ = false;

    std::function<void(MenuAction)> chosen_;  // main thread only
};

}  // namespace platform::linux_backend
