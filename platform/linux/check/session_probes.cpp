#include "platform/linux/check/system_probes.hpp"

#include <X11/Xlib.h>
#include <gio/gio.h>

#include <optional>

#include "platform/linux/status/notifying_status_bar.hpp"

namespace platform::linux_backend {
namespace {

constexpr int busCallTimeoutMs = 3000;

GDBusConnection* openSessionBus() {
    // A connection of our own, closed when done, rather than the process's shared one.
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (address == nullptr)
        return nullptr;
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    g_free(address);
    return bus;
}

GVariant* busCall(GDBusConnection* bus, const char* name, const char* path, const char* interface,
                  const char* method, GVariant* parameters, const char* replyType) {
    return g_dbus_connection_call_sync(bus, name, path, interface, method, parameters,
                                       G_VARIANT_TYPE(replyType), G_DBUS_CALL_FLAGS_NO_AUTO_START,
                                       busCallTimeoutMs, nullptr, nullptr);
}

bool nameHasOwner(GDBusConnection* bus, const char* name) {
    GVariant* reply =
        busCall(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                "NameHasOwner", g_variant_new("(s)", name), "(b)");
    if (reply == nullptr)
        return false;
    gboolean owned = FALSE;
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
    return owned != FALSE;
}

bool activatable(GDBusConnection* bus, const char* name) {
    GVariant* reply = busCall(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                              "org.freedesktop.DBus", "ListActivatableNames", nullptr, "(as)");
    if (reply == nullptr)
        return false;
    bool found = false;
    GVariantIter* names = nullptr;
    g_variant_get(reply, "(as)", &names);
    const gchar* each = nullptr;
    while (g_variant_iter_loop(names, "&s", &each))
        found = found || g_strcmp0(each, name) == 0;
    g_variant_iter_free(names);
    g_variant_unref(reply);
    return found;
}

bool panelHostRegistered(GDBusConnection* bus) {
    GVariant* reply = busCall(
        bus, "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
        "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", "org.kde.StatusNotifierWatcher", "IsStatusNotifierHostRegistered"),
        "(v)");
    if (reply == nullptr)
        return false;
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    const bool hosted =
        g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
    g_variant_unref(value);
    g_variant_unref(reply);
    return hosted;
}

bool onGnome(const std::string& currentDesktop) {
    return (":" + currentDesktop + ":").find(":GNOME:") != std::string::npos;
}

bool xembedTray() {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr)
        return false;
    const std::string selection = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(display));
    const Atom atom = XInternAtom(display, selection.c_str(), True);
    const bool owned = atom != None && XGetSelectionOwner(display, atom) != None;
    XCloseDisplay(display);
    return owned;
}

// The launcher's switch for toolkit accessibility (org.a11y.Status.IsEnabled), or nothing when
// it does not answer in time.
std::optional<bool> accessibilitySwitchedOn(GDBusConnection* bus) {
    constexpr int callTimeoutMs = 1000;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", "org.a11y.Status", "IsEnabled"), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NO_AUTO_START, callTimeoutMs, nullptr, nullptr);
    if (reply == nullptr)
        return std::nullopt;
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    std::optional<bool> answer;
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN))
        answer = g_variant_get_boolean(value) != FALSE;
    g_variant_unref(value);
    g_variant_unref(reply);
    return answer;
}

}  // namespace

CheckLine probeAccessibility(bool sessionBus) {
    CheckLine line;
    if (!sessionBus) {
        line.found =
            "no session bus, so no accessibility bus; the Pro Tools commands need a "
            "desktop session";
        line.mend = "run the agent in the desktop session";
        return line;
    }
    // Asked only while the launcher runs: a call would otherwise start it, and the check
    // starts nothing.
    GDBusConnection* bus = openSessionBus();
    const bool launcher = bus != nullptr && nameHasOwner(bus, "org.a11y.Bus");
    const auto enabled = launcher ? accessibilitySwitchedOn(bus) : std::nullopt;
    if (bus != nullptr) {
        g_dbus_connection_close_sync(bus, nullptr, nullptr);
        g_object_unref(bus);
    }
    if (!enabled) {
        line.found = "no accessibility bus on the session bus";
        line.mend =
            "sudo apt-get install at-spi2-core (Fedora: sudo dnf install at-spi2-core), "
            "then log in again";
    } else if (!*enabled) {
        line.found = "the accessibility bus is there, switched off";
        line.mend =
            "gsettings set org.gnome.desktop.interface toolkit-accessibility true, then "
            "restart the DAW";
    } else {
        line.ok = true;
        line.found = "the accessibility bus is there, switched on";
    }
    return line;
}

CheckLine probeDesktop(bool display, bool sessionBus, const std::string& currentDesktop) {
    CheckLine line;
    if (!display || !sessionBus) {
        line.ok = true;
        line.found =
            "no graphical session here: the agent draws its menu on the terminal, or "
            "writes it to the log";
        return line;
    }
    GDBusConnection* bus = openSessionBus();
    const bool watcher = bus != nullptr && nameHasOwner(bus, "org.kde.StatusNotifierWatcher");
    const bool hosted = watcher && panelHostRegistered(bus);
    const bool notifications =
        bus != nullptr && (nameHasOwner(bus, "org.freedesktop.Notifications") ||
                           activatable(bus, "org.freedesktop.Notifications"));
    if (bus != nullptr) {
        g_dbus_connection_close_sync(bus, nullptr, nullptr);
        g_object_unref(bus);
    }
    if (hosted) {
        line.ok = true;
        line.found = "a panel shows status items: the agent's item is there";
    } else if (xembedTray()) {
        line.ok = true;
        line.found = "no panel shows status items; an XEmbed tray shows the agent's icon";
    } else if (notifications) {
        line.ok = true;
        line.found =
            "no panel or tray shows the agent's item; desktop notifications tell of its "
            "changes";
        if (onGnome(currentDesktop))
            line.found += " (for the item: gnome-shell-extension-appindicator)";
    } else {
        line.found = "no panel, tray or notification server shows the agent";
        line.mend = panelItemAdvice(currentDesktop);
    }
    return line;
}

}  // namespace platform::linux_backend
