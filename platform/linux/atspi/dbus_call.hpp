#pragma once

#include <chrono>
#include <optional>
#include <string>

#include <gio/gio.h>

namespace platform::linux_backend::dbus_call {

// A connection to the bus at `address`, made on `context` (which only the calling thread
// iterates), or null when it is not made within `limit`. A bus that accepts and then never
// answers costs the caller `limit`, not a hang.
GDBusConnection* connect(const std::string& address, GMainContext* context,
                         std::chrono::milliseconds limit);

// One method call and its reply of `replyType`, or null when it failed or took longer than
// `timeoutMs`. Never iterates a main context: the connection's own worker carries the messages.
// Takes `parameters` when floating.
GVariant* call(GDBusConnection* bus, const char* destination, const char* path,
               const char* interface, const char* method, GVariant* parameters,
               const GVariantType* replyType, int timeoutMs);

// The property as org.freedesktop.DBus.Properties.Get answers it (the value inside the
// variant), or null.
GVariant* property(GDBusConnection* bus, const char* destination, const char* path,
                   const char* interface, const char* name, int timeoutMs);

// The property when it is text, or nothing.
std::optional<std::string> textProperty(GDBusConnection* bus, const char* destination,
                                        const char* path, const char* interface, const char* name,
                                        int timeoutMs);

}  // namespace platform::linux_backend::dbus_call
