#include "platform/linux/atspi/accessibility_status.hpp"

#include <gio/gio.h>

namespace platform::linux_backend {
namespace {

constexpr const char* launcher = "org.a11y.Bus";
constexpr const char* launcherPath = "/org/a11y/bus";
// The launcher answers at once when it runs; a session bus that does not answer within this
// counts as no accessibility rather than a stalled caller.
constexpr int callTimeoutMs = 1000;

// The result of one call on the session bus, or nothing.
GVariant* call(const char* interface, const char* method, GVariant* parameters,
               const GVariantType* replyType) {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (bus == nullptr) {
        if (parameters != nullptr)
            g_variant_unref(g_variant_ref_sink(parameters));
        return nullptr;
    }
    GVariant* reply = g_dbus_connection_call_sync(bus, launcher, launcherPath, interface, method,
                                                  parameters, replyType, G_DBUS_CALL_FLAGS_NONE,
                                                  callTimeoutMs, nullptr, nullptr);
    g_object_unref(bus);
    return reply;
}

}  // namespace

std::optional<bool> AccessibilityStatus::enabled() {
    GVariant* reply =
        call("org.freedesktop.DBus.Properties", "Get",
             g_variant_new("(ss)", "org.a11y.Status", "IsEnabled"), G_VARIANT_TYPE("(v)"));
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

bool AccessibilityStatus::usable() {
    if (enabled() != true)
        return false;
    GVariant* reply = call(launcher, "GetAddress", nullptr, G_VARIANT_TYPE("(s)"));
    if (reply == nullptr)
        return false;
    const gchar* address = nullptr;
    g_variant_get(reply, "(&s)", &address);
    const bool reachable = address != nullptr && address[0] != '\0';
    g_variant_unref(reply);
    return reachable;
}

bool AccessibilityStatus::enable() {
    GVariant* reply =
        call("org.freedesktop.DBus.Properties", "Set",
             g_variant_new("(ssv)", "org.a11y.Status", "IsEnabled", g_variant_new_boolean(TRUE)),
             nullptr);
    if (reply == nullptr)
        return false;
    g_variant_unref(reply);
    return true;
}

}  // namespace platform::linux_backend
