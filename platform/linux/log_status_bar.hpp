#pragma once

#include "platform/log.hpp"
#include "platform/status_item.hpp"

namespace platform::linux_backend {

// The status item without a terminal: each rebuild becomes one compact log line.
class LogStatusBar final : public StatusBar {
  public:
    explicit LogStatusBar(Log& log) : log_(log) {}
    std::unique_ptr<StatusItem> statusItem(ActionHandler chosen) override;

  private:
    Log& log_;
};

// "QX ○ | Velmora by Brisvane | Waiting for the iPad app… | …": the title, then each text line.
std::string compactMenuLine(const std::string& title, const std::vector<MenuLine>& lines);

}  // namespace platform::linux_backend
