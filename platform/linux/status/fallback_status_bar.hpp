#pragma once

#include <memory>

#include "platform/linux/status/hosted_status_bar.hpp"
#include "platform/linux/status/status_place.hpp"
#include "platform/log.hpp"
#include "platform/queue.hpp"
#include "platform/status_item.hpp"

namespace platform::linux_backend {

// The desktop's status item: the panel's, and when no panel shows it after a grace period,
// a stand-in from `places` (tray icon, terminal menu or log lines) carrying the same title,
// tooltip and menu. The panel item stays published all along, so a panel that starts later
// shows it; the stand-in then goes, and there is never more than one of them. The place is
// chosen again whenever the panel's host comes or goes; losing it starts a new grace period.
class FallbackStatusBar final : public StatusBar {
  public:
    // A watcher often appears a moment after the session starts, with the panel.
    static constexpr Duration defaultGrace = std::chrono::seconds(5);

    FallbackStatusBar(std::unique_ptr<HostedStatusBar> panel, std::unique_ptr<StatusPlaces> places,
                      Queue& mainQueue, Log& log, Duration grace = defaultGrace);
    ~FallbackStatusBar() override;

    std::unique_ptr<StatusItem> statusItem(ActionHandler chosen) override;

  private:
    class Item;
    std::unique_ptr<HostedStatusBar> panel_;
    std::unique_ptr<StatusPlaces> places_;
    Queue& mainQueue_;
    Log& log_;
    Duration grace_;
};

}  // namespace platform::linux_backend
