#include "platform/linux/log_status_bar.hpp"

#include "platform/text_limit.hpp"

namespace platform::linux_backend {
namespace {

constexpr std::size_t maxLineCharacters = 200;

class LogStatusItem final : public StatusItem {
  public:
    explicit LogStatusItem(Log& log) : log_(log) {}

    bool hasButton() const override { return true; }
    void setTitle(const std::string& title) override { title_ = title; }
    void setToolTip(const std::string&) override {}
    void setMenu(std::vector<MenuLine> lines) override {
        log_.line(compactMenuLine(title_, lines));
    }

  private:
    Log& log_;
    std::string title_;
};

}  // namespace

std::unique_ptr<StatusItem> LogStatusBar::statusItem(ActionHandler) {
    // Nothing to choose from without a terminal; SIGINT and SIGTERM stand in for Quit.
    return std::make_unique<LogStatusItem>(log_);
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
