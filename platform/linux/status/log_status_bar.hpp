#pragma once

#include <chrono>

#include "platform/log.hpp"
#include "platform/queue.hpp"
#include "platform/status_item.hpp"

namespace platform::linux_backend {

// The status item without a terminal: each rebuild that changes something becomes one compact
// log line. A tablet can make rebuilds as fast as it sends names, so the lines are rate-limited:
// a few per window, and the state at the end of a busy window is always logged.
class LogStatusBar final : public StatusBar {
  public:
    static constexpr int linesPerWindow = 5;
    static constexpr std::chrono::milliseconds window{1000};

    // `mainQueue` is where the menu is rebuilt; the end of a window is noted there.
    LogStatusBar(Log& log, Queue& mainQueue) : log_(log), mainQueue_(mainQueue) {}
    std::unique_ptr<StatusItem> statusItem(ActionHandler chosen) override;

  private:
    Log& log_;
    Queue& mainQueue_;
};

// "QX ○ | Velmora by Brisvane | Waiting for the iPad app… | …": the title, then each text line.
std::string compactMenuLine(const std::string& title, const std::vector<MenuLine>& lines);

}  // namespace platform::linux_backend
