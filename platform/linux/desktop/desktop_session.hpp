#pragma once

#include <memory>
#include <string>

#include "platform/alerts.hpp"
#include "platform/linux/desktop/glib_queue.hpp"
#include "platform/linux/desktop_module.hpp"
#include "platform/linux/status/hosted_status_bar.hpp"
#include "platform/log.hpp"
#include "platform/status_item.hpp"

using GDBusConnection = struct _GDBusConnection;

namespace platform::linux_backend {

class GtkAlerts;

// A graphical session the agent shows itself in: GTK on the display, the session bus, and the
// main queue on GTK's main loop, so that one loop on the main thread serves the toolkit, the
// status item and the agent's own main-thread work.
class DesktopSession final : public Desktop {
  public:
    // Opens the display and connects to the session bus; nothing when either cannot be had,
    // with the reason in `whyNot`.
    static std::unique_ptr<DesktopSession> open(std::string& whyNot);
    ~DesktopSession() override;

    GlibQueue& mainQueue() override { return mainQueue_; }
    Alerts& alerts() override;
    std::unique_ptr<HostedStatusBar> statusBar(std::string iconFolder, Log& log) override;
    std::unique_ptr<StatusBar> trayBar(std::string iconFolder) override;
    bool trayPresent() const override;
    std::unique_ptr<Notifier> notifier(std::string iconPath, Log& log) override;

    void run() override { mainQueue_.run(); }
    void quit() override;
    void stop() override { mainQueue_.stop(); }

  private:
    explicit DesktopSession(GDBusConnection* bus);

    GDBusConnection* bus_;
    GlibQueue mainQueue_;
    std::unique_ptr<GtkAlerts> alerts_;
};

}  // namespace platform::linux_backend
