#pragma once

#include "platform/linux/terminal/terminal_screen.hpp"
#include "platform/log.hpp"

namespace platform::linux_backend {

// Log lines printed above the terminal menu, with the time of day, so that they scroll by
// without garbling the menu.
class TerminalLog final : public Log {
  public:
    explicit TerminalLog(TerminalScreen& screen) : screen_(screen) {}
    void line(std::string_view text) override;

  private:
    TerminalScreen& screen_;
};

}  // namespace platform::linux_backend
