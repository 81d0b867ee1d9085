#include "platform/linux/terminal/terminal_status_bar.hpp"

namespace platform::linux_backend {
namespace {

class TerminalStatusItem final : public StatusItem {
  public:
    explicit TerminalStatusItem(TerminalScreen& screen) : screen_(screen) {}

    bool hasButton() const override { return true; }
    void setTitle(const std::string& title) override { title_ = title; }
    void setToolTip(const std::string& toolTip) override { toolTip_ = toolTip; }
    void setMenu(std::vector<MenuLine> lines) override {
        screen_.showMenu(title_, toolTip_, std::move(lines));
    }

  private:
    TerminalScreen& screen_;
    std::string title_;
    std::string toolTip_;
};

}  // namespace

std::unique_ptr<StatusItem> TerminalStatusBar::statusItem(ActionHandler chosen) {
    screen_.setMenuHandler(std::move(chosen));
    return std::make_unique<TerminalStatusItem>(screen_);
}

}  // namespace platform::linux_backend
