#pragma once

#include <string>

#include "platform/queue.hpp"
#include "platform/status_item.hpp"

namespace platform::linux_backend {

// The status item as an icon in an XEmbed system tray (GTK's GtkStatusIcon), for trays that
// show no StatusNotifierItems: stalonetray, trayer and older panels. Same icon, title, tooltip
// and menu as the panel item; either mouse button opens the menu.
class XembedTrayBar final : public StatusBar {
  public:
    // `iconFolder` is an icon theme folder holding the item's icons; chosen lines are handed
    // on through `mainQueue`, after the menu's own signal has returned.
    XembedTrayBar(std::string iconFolder, Queue& mainQueue);

    std::unique_ptr<StatusItem> statusItem(ActionHandler chosen) override;

  private:
    std::string iconFolder_;
    Queue& mainQueue_;
};

// Whether an XEmbed tray manager owns the default screen's tray selection
// (_NET_SYSTEM_TRAY_S<screen>). Always false off X11. Main thread, after GTK is initialised.
bool xembedTrayPresent();

}  // namespace platform::linux_backend
