#include "platform/linux/desktop/desktop_session.hpp"

#include <gtk/gtk.h>

#include "platform/linux/desktop/desktop_notifications.hpp"
#include "platform/linux/desktop/gtk_alerts.hpp"
#include "platform/linux/desktop/status_notifier_bar.hpp"
#include "platform/linux/desktop/xembed_tray_bar.hpp"

namespace platform::linux_backend {

std::unique_ptr<DesktopSession> DesktopSession::open(std::string& whyNot) {
    if (gtk_init_check(nullptr, nullptr) == FALSE) {
        whyNot = "the display cannot be opened";
        return nullptr;
    }
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (bus == nullptr) {
        whyNot = std::string("no session bus: ") + error->message;
        g_error_free(error);
        return nullptr;
    }
    // The agent keeps running when the bus goes away; only the status item stops showing.
    g_dbus_connection_set_exit_on_close(bus, FALSE);
    return std::unique_ptr<DesktopSession>(new DesktopSession(bus));
}

DesktopSession::DesktopSession(GDBusConnection* bus)
    : bus_(bus), mainQueue_("main", nullptr), alerts_(std::make_unique<GtkAlerts>()) {}

DesktopSession::~DesktopSession() {
    mainQueue_.stop();
    g_object_unref(bus_);
}

Alerts& DesktopSession::alerts() {
    return *alerts_;
}

std::unique_ptr<HostedStatusBar> DesktopSession::statusBar(std::string iconFolder, Log& log) {
    return std::make_unique<StatusNotifierBar>(bus_, std::move(iconFolder), mainQueue_, log);
}

std::unique_ptr<StatusBar> DesktopSession::trayBar(std::string iconFolder) {
    return std::make_unique<XembedTrayBar>(std::move(iconFolder), mainQueue_);
}

std::unique_ptr<Notifier> DesktopSession::notifier(std::string iconPath, Log& log) {
    return std::make_unique<DesktopNotifications>(bus_, std::move(iconPath), log);
}

bool DesktopSession::trayPresent() const {
    return xembedTrayPresent();
}

void DesktopSession::quit() {
    // A dialog runs a loop of its own inside the main one: it is closed first, on its thread.
    mainQueue_.post([this] {
        alerts_->dismiss();
        mainQueue_.quit();
    });
    mainQueue_.quit();
}

}  // namespace platform::linux_backend
