#pragma once

#include "platform/linux/terminal/terminal_screen.hpp"
#include "platform/status_item.hpp"

namespace platform::linux_backend {

// The status item drawn on the terminal. The title and tooltip show with the next menu, which
// the status menu's rebuild always sets last.
class TerminalStatusBar final : public StatusBar {
  public:
    explicit TerminalStatusBar(TerminalScreen& screen) : screen_(screen) {}
    std::unique_ptr<StatusItem> statusItem(ActionHandler chosen) override;

  private:
    TerminalScreen& screen_;
};

}  // namespace platform::linux_backend
