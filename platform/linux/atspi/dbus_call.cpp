#include "platform/linux/atspi/dbus_call.hpp"

namespace platform::linux_backend::dbus_call {
namespace {

// The result of an asynchronous connect. When the caller gives up first, the callback (which
// runs on the caller's context, whenever that is iterated next) frees it and what it brought.
struct PendingConnect {
    GDBusConnection* connection = nullptr;
    bool done = false;
    bool abandoned = false;
    GCancellable* cancellable = g_cancellable_new();
    ~PendingConnect() { g_object_unref(cancellable); }
};

void connected(GObject*, GAsyncResult* result, gpointer data) {
    auto* pending = static_cast<PendingConnect*>(data);
    GDBusConnection* connection = g_dbus_connection_new_for_address_finish(result, nullptr);
    if (pending->abandoned) {
        if (connection != nullptr) {
            g_dbus_connection_close(connection, nullptr, nullptr, nullptr);
            g_object_unref(connection);
        }
        delete pending;
        return;
    }
    pending->connection = connection;
    pending->done = true;
}

gboolean wake(gpointer flag) {
    *static_cast<bool*>(flag) = true;
    return G_SOURCE_REMOVE;
}

}  // namespace

GDBusConnection* connect(const std::string& address, GMainContext* context,
                         std::chrono::milliseconds limit) {
    if (address.empty())
        return nullptr;
    auto* pending = new PendingConnect;
    g_main_context_push_thread_default(context);
    g_dbus_connection_new_for_address(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, pending->cancellable, connected, pending);
    bool late = false;
    GSource* deadline = g_timeout_source_new(static_cast<guint>(limit.count()));
    g_source_set_callback(deadline, wake, &late, nullptr);
    g_source_attach(deadline, context);
    while (!pending->done && !late)
        g_main_context_iteration(context, TRUE);
    g_source_destroy(deadline);
    g_source_unref(deadline);
    g_main_context_pop_thread_default(context);
    if (!pending->done) {
        pending->abandoned = true;
        g_cancellable_cancel(pending->cancellable);
        return nullptr;
    }
    GDBusConnection* connection = pending->connection;
    delete pending;
    if (connection != nullptr)
        g_dbus_connection_set_exit_on_close(connection, FALSE);
    return connection;
}

GVariant* call(GDBusConnection* bus, const char* destination, const char* path,
               const char* interface, const char* method, GVariant* parameters,
               const GVariantType* replyType, int timeoutMs) {
    if (bus == nullptr) {
        if (parameters != nullptr)
            g_variant_unref(g_variant_ref_sink(parameters));
        return nullptr;
    }
    GError* error = nullptr;
    GVariant* reply =
        g_dbus_connection_call_sync(bus, destination, path, interface, method, parameters,
                                    replyType, G_DBUS_CALL_FLAGS_NONE, timeoutMs, nullptr, &error);
    // Errors are answered as absence; their text is of no use to the caller.
    if (error != nullptr)
        g_error_free(error);
    return reply;
}

GVariant* property(GDBusConnection* bus, const char* destination, const char* path,
                   const char* interface, const char* name, int timeoutMs) {
    GVariant* reply =
        call(bus, destination, path, "org.freedesktop.DBus.Properties", "Get",
             g_variant_new("(ss)", interface, name), G_VARIANT_TYPE("(v)"), timeoutMs);
    if (reply == nullptr)
        return nullptr;
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    g_variant_unref(reply);
    return value;
}

std::optional<std::string> textProperty(GDBusConnection* bus, const char* destination,
                                        const char* path, const char* interface, const char* name,
                                        int timeoutMs) {
    GVariant* value = property(bus, destination, path, interface, name, timeoutMs);
    if (value == nullptr)
        return std::nullopt;
    std::optional<std::string> text;
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING))
        text = g_variant_get_string(value, nullptr);
    g_variant_unref(value);
    return text;
}

}  // namespace platform::linux_backend::dbus_call
