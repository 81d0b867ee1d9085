#pragma once

#include <string>

#include "platform/linux/status/hosted_status_bar.hpp"
#include "platform/log.hpp"
#include "platform/queue.hpp"
#include "platform/status_item.hpp"

using GDBusConnection = struct _GDBusConnection;

namespace platform::linux_backend {

// The status item as a freedesktop StatusNotifierItem on the session bus, the protocol the
// panels of KDE Plasma, XFCE, Cinnamon, MATE, waybar and GNOME (with its AppIndicator
// extension) show: an icon drawn from the title, the title as label, a tooltip, and the menu
// published through com.canonical.dbusmenu. The item registers with the panel's
// StatusNotifierWatcher whenever one appears, says in the log while there is none or while it
// has no host to show items, and tells whoever watches the host.
class StatusNotifierBar final : public HostedStatusBar {
  public:
    // `iconFolder` is an icon theme folder holding the item's icons; chosen lines are handed
    // on through `mainQueue`, after the menu's own signal has returned.
    StatusNotifierBar(GDBusConnection* bus, std::string iconFolder, Queue& mainQueue, Log& log);
    ~StatusNotifierBar() override;

    std::unique_ptr<StatusItem> statusItem(ActionHandler chosen) override;
    void watchHost(std::function<void(bool hosted)> changed) override {
        hostChanged_ = std::move(changed);
    }

  private:
    GDBusConnection* bus_;
    std::string iconFolder_;
    Queue& mainQueue_;
    Log& log_;
    std::function<void(bool)> hostChanged_;
};

// The icon that draws a status title: a filled circle while a tablet is connected ("QX ●"),
// an empty one otherwise.
std::string statusIconName(const std::string& title);

}  // namespace platform::linux_backend
