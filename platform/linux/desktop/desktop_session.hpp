#pragma once

#include <memory>
#include <string>

#include "platform/alerts.hpp"
#include "platform/linux/desktop/glib_queue.hpp"
#include "platform/linux/status/hosted_status_bar.hpp"
#include "platform/log.hpp"
#include "platform/status_item.hpp"

using GDBusConnection = struct _GDBusConnection;

namespace platform::linux_backend {

class GtkAlerts;

// A graphical session the agent shows itself in: GTK on the display, the session bus, and the
// main queue on GTK's main loop, so that one loop on the main thread serves the toolkit, the
// status item and the agent's own main-thread work.
class DesktopSession {
  public:
    // Opens the display and connects to the session bus; nothing when either cannot be had,
    // with the reason in `whyNot`.
    static std::unique_ptr<DesktopSession> open(std::string& whyNot);
    ~DesktopSession();
    DesktopSession(const DesktopSession&) = delete;
    DesktopSession& operator=(const DesktopSession&) = delete;

    GlibQueue& mainQueue() { return mainQueue_; }
    Alerts& alerts();
    // The panel's status item maker; the item's icons are looked up in `iconFolder`.
    std::unique_ptr<HostedStatusBar> statusBar(std::string iconFolder, Log& log);
    // The XEmbed tray's, for a session whose tray knows no StatusNotifierItems.
    std::unique_ptr<StatusBar> trayBar(std::string iconFolder);
    // Whether an XEmbed tray is there to show an icon now.
    bool trayPresent() const;

    // Serves the main queue and the toolkit on the calling thread until quit().
    void run() { mainQueue_.run(); }
    // Any thread: a dialog still open closes unanswered, then run() returns.
    void quit();
    void stop() { mainQueue_.stop(); }

  private:
    explicit DesktopSession(GDBusConnection* bus);

    GDBusConnection* bus_;
    GlibQueue mainQueue_;
    std::unique_ptr<GtkAlerts> alerts_;
};

}  // namespace platform::linux_backend
