#pragma once

#include "platform/alerts.hpp"
#include "platform/linux/terminal/terminal_screen.hpp"

namespace platform::linux_backend {

// Alerts asked on the terminal, in place of the menu, answered with a key.
class TerminalAlerts final : public Alerts {
  public:
    explicit TerminalAlerts(TerminalScreen& screen) : screen_(screen) {}

    // The terminal is already in front of whoever reads it.
    void activate() override {}
    std::optional<std::size_t> runModal(const Alert& alert) override { return screen_.ask(alert); }

  private:
    TerminalScreen& screen_;
};

}  // namespace platform::linux_backend
