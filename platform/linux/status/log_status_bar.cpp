#include "platform/linux/status/log_status_bar.hpp"

#include <memory>
#include <optional>

#include "platform/text_limit.hpp"

namespace platform::linux_backend {
namespace {

constexpr std::size_t maxLineCharacters = 200;

class LogStatusItem final : public StatusItem {
  public:
    LogStatusItem(Log& log, Queue& mainQueue) : log_(log), mainQueue_(mainQueue) {}

    bool hasButton() const override { return true; }
    void setTitle(const std::string& title) override { title_ = title; }
    void setToolTip(const std::string&) override {}
    void setMenu(std::vector<MenuLine> lines) override {
        std::string line = compactMenuLine(title_, lines);
        if (line == state_->logged) {
            state_->held.reset();  // back to what the log shows already
            return;
        }
        if (!state_->windowOpen)
            openWindow();
        if (state_->lines < LogStatusBar::linesPerWindow) {
            ++state_->lines;
            write(*state_, log_, std::move(line));
        } else {
            state_->held = std::move(line);
        }
    }

  private:
    // Shared with the task that ends the window, which may run after the item is gone.
    struct State {
        std::string logged;
        std::optional<std::string> held;  // the newest line not logged yet
        int lines = 0;
        bool windowOpen = false;
    };

    static void write(State& state, Log& log, std::string line) {
        log.line(line);
        state.logged = std::move(line);
        state.held.reset();
    }

    void openWindow() {
        state_->windowOpen = true;
        state_->lines = 0;
        std::weak_ptr<State> weak = state_;
        Log& log = log_;
        mainQueue_.postAfter(LogStatusBar::window, [weak, &log] {
            auto state = weak.lock();
            if (!state)
                return;
            state->windowOpen = false;
            if (state->held)
                write(*state, log, std::move(*state->held));
        });
    }

    Log& log_;
    Queue& mainQueue_;
    std::string title_;
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace

std::unique_ptr<StatusItem> LogStatusBar::statusItem(ActionHandler) {
    // Nothing to choose from without a terminal; SIGINT and SIGTERM stand in for Quit.
    return std::make_unique<LogStatusItem>(log_, mainQueue_);
}

std::string compactMenuLine(const std::string& title, const std::vector<MenuLine>& lines) {
    std::string out = title;
    for (const MenuLine& line : lines) {
        if (line.separator)
            continue;
        out += " | ";
        // The status line carries the tablet's name, which may be 64 KiB long.
        out += shortened(line.text, maxLineCharacters);
    }
    return out;
}

}  // namespace platform::linux_backend
