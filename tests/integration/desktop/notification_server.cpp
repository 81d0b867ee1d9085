#include "notification_server.hpp"

#include <chrono>
#include <future>

namespace integration {
namespace {

using namespace std::chrono_literals;

constexpr const char* serverXml = R"(<node>
  <interface name="org.freedesktop.Notifications">
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
      <arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
  </interface>
</node>)";

}  // namespace

NotificationServer::NotificationServer(const std::string& busAddress,
                                       std::vector<std::string> capabilities)
    : capabilities_(std::move(capabilities)) {
    context_ = g_main_context_new();
    loop_ = g_main_loop_new(context_, FALSE);
    std::promise<void> started;
    thread_ = std::thread([this, busAddress, &started] {
        g_main_context_push_thread_default(context_);
        GError* error = nullptr;
        bus_ = g_dbus_connection_new_for_address_sync(
            busAddress.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        if (bus_ != nullptr) {
            GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(serverXml, nullptr);
            static const GDBusInterfaceVTable vtable{&methodCalled, nullptr, nullptr, {}};
            g_dbus_connection_register_object(bus_, "/org/freedesktop/Notifications",
                                              node->interfaces[0], &vtable, this, nullptr, nullptr);
            g_dbus_node_info_unref(node);
            g_bus_own_name_on_connection(bus_, "org.freedesktop.Notifications",
                                         G_BUS_NAME_OWNER_FLAGS_NONE, &nameAcquired, nullptr, this,
                                         nullptr);
        } else {
            g_error_free(error);
        }
        started.set_value();
        g_main_loop_run(loop_);
        g_main_context_pop_thread_default(context_);
    });
    started.get_future().wait();
}

NotificationServer::~NotificationServer() {
    g_main_loop_quit(loop_);
    thread_.join();
    if (bus_ != nullptr) {
        g_dbus_connection_close_sync(bus_, nullptr, nullptr);
        g_object_unref(bus_);
    }
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
}

bool NotificationServer::ownsName(double seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        {
            std::lock_guard lock(mutex_);
            if (owned_)
                return true;
        }
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

std::vector<ReceivedNotice> NotificationServer::received() {
    std::lock_guard lock(mutex_);
    return received_;
}

std::optional<ReceivedNotice> NotificationServer::waitFor(const std::string& summary,
                                                          std::size_t after, double seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            for (std::size_t i = after; i < received_.size(); ++i) {
                if (received_[i].summary == summary)
                    return received_[i];
            }
        }
        if (std::chrono::steady_clock::now() >= end)
            return std::nullopt;
        std::this_thread::sleep_for(50ms);
    }
}

void NotificationServer::methodCalled(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                      const gchar* method, GVariant* parameters,
                                      GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<NotificationServer*>(data);
    const std::string name = method;
    if (name == "GetCapabilities") {
        GVariantBuilder list;
        g_variant_builder_init(&list, G_VARIANT_TYPE("as"));
        for (const auto& capability : self->capabilities_)
            g_variant_builder_add(&list, "s", capability.c_str());
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(as)", &list));
    } else if (name == "Notify") {
        const gchar* appName = nullptr;
        guint32 replaces = 0;
        const gchar* icon = nullptr;
        const gchar* summary = nullptr;
        const gchar* body = nullptr;
        g_variant_get(parameters, "(&su&s&s&s@as@a{sv}i)", &appName, &replaces, &icon, &summary,
                      &body, nullptr, nullptr, nullptr);
        ReceivedNotice notice{appName, replaces, summary, body, 0};
        {
            std::lock_guard lock(self->mutex_);
            notice.id = replaces != 0 && replaces <= self->lastId_ ? replaces : ++self->lastId_;
            self->received_.push_back(notice);
        }
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", notice.id));
    } else if (name == "CloseNotification") {
        g_dbus_method_invocation_return_value(invocation, nullptr);
    } else {
        g_dbus_method_invocation_return_value(
            invocation, g_variant_new("(ssss)", "velmora-test", "Brisvane", "1", "1.2"));
    }
}

void NotificationServer::nameAcquired(GDBusConnection*, const gchar*, gpointer data) {
    auto* self = static_cast<NotificationServer*>(data);
    std::lock_guard lock(self->mutex_);
    self->owned_ = true;
}

}  // namespace integration
