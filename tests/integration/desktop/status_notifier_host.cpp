#include "status_notifier_host.hpp"

#include <chrono>
#include <future>

namespace integration {
namespace {

using namespace std::chrono_literals;

constexpr const char* watcherXml = R"(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>)";

std::string text(GVariant* dictionary, const char* key) {
    GVariant* value = g_variant_lookup_value(dictionary, key, nullptr);
    if (value == nullptr)
        return "";
    std::string out;
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) ||
        g_variant_is_of_type(value, G_VARIANT_TYPE_OBJECT_PATH))
        out = g_variant_get_string(value, nullptr);
    g_variant_unref(value);
    return out;
}

bool flag(GVariant* dictionary, const char* key, bool absent) {
    GVariant* value = g_variant_lookup_value(dictionary, key, G_VARIANT_TYPE_BOOLEAN);
    if (value == nullptr)
        return absent;
    const bool out = g_variant_get_boolean(value) != FALSE;
    g_variant_unref(value);
    return out;
}

}  // namespace

StatusNotifierHost::StatusNotifierHost(const std::string& busAddress, bool hostRegistered)
    : hostRegistered_(hostRegistered) {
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
            GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(watcherXml, nullptr);
            static const GDBusInterfaceVTable vtable{&methodCalled, &propertyRead, nullptr, {}};
            g_dbus_connection_register_object(bus_, "/StatusNotifierWatcher", node->interfaces[0],
                                              &vtable, this, nullptr, nullptr);
            g_dbus_node_info_unref(node);
            g_dbus_connection_signal_subscribe(bus_, nullptr, "org.kde.StatusNotifierItem", nullptr,
                                               nullptr, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                               &itemSignalled, this, nullptr);
            g_bus_own_name_on_connection(bus_, "org.kde.StatusNotifierWatcher",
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

StatusNotifierHost::~StatusNotifierHost() {
    g_main_loop_quit(loop_);
    thread_.join();
    if (bus_ != nullptr) {
        g_dbus_connection_close_sync(bus_, nullptr, nullptr);
        g_object_unref(bus_);
    }
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
}

void StatusNotifierHost::nameAcquired(GDBusConnection*, const gchar*, gpointer data) {
    auto* self = static_cast<StatusNotifierHost*>(data);
    std::lock_guard lock(self->mutex_);
    self->owned_ = true;
}

void StatusNotifierHost::itemSignalled(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                       const gchar* signal, GVariant*, gpointer data) {
    auto* self = static_cast<StatusNotifierHost*>(data);
    std::lock_guard lock(self->mutex_);
    self->signals_.emplace_back(signal);
}

std::vector<std::string> StatusNotifierHost::itemSignals() {
    std::lock_guard lock(mutex_);
    return signals_;
}

void StatusNotifierHost::forgetSignals() {
    std::lock_guard lock(mutex_);
    signals_.clear();
}

void StatusNotifierHost::methodCalled(GDBusConnection*, const gchar* sender, const gchar*,
                                      const gchar*, const gchar* method, GVariant* parameters,
                                      GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<StatusNotifierHost*>(data);
    if (std::string(method) == "RegisterStatusNotifierItem") {
        const gchar* service = nullptr;
        g_variant_get(parameters, "(&s)", &service);
        // An item names itself by bus name or by object path on its own connection.
        std::lock_guard lock(self->mutex_);
        self->items_.push_back(service[0] == '/' ? std::string(sender) : std::string(service));
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* StatusNotifierHost::propertyRead(GDBusConnection*, const gchar*, const gchar*,
                                           const gchar*, const gchar* name, GError**,
                                           gpointer data) {
    auto* self = static_cast<StatusNotifierHost*>(data);
    const std::string property = name;
    if (property == "IsStatusNotifierHostRegistered")
        return g_variant_new_boolean(self->hostRegistered_ ? TRUE : FALSE);
    if (property == "ProtocolVersion")
        return g_variant_new_int32(0);
    GVariantBuilder items;
    g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
    std::lock_guard lock(self->mutex_);
    for (const auto& item : self->items_)
        g_variant_builder_add(&items, "s", item.c_str());
    return g_variant_builder_end(&items);
}

bool StatusNotifierHost::ownsWatcher(double seconds) {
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

std::optional<std::string> StatusNotifierHost::registeredItem(double seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        {
            std::lock_guard lock(mutex_);
            if (!items_.empty())
                return items_.front();
        }
        std::this_thread::sleep_for(20ms);
    }
    return std::nullopt;
}

std::optional<ReadItem> StatusNotifierHost::readItem(const std::string& service) {
    GVariant* reply = g_dbus_connection_call_sync(
        bus_, service.c_str(), "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "GetAll",
        g_variant_new("(s)", "org.kde.StatusNotifierItem"), G_VARIANT_TYPE("(a{sv})"),
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (reply == nullptr)
        return std::nullopt;
    GVariant* properties = g_variant_get_child_value(reply, 0);
    ReadItem item;
    item.title = text(properties, "Title");
    item.iconName = text(properties, "IconName");
    item.iconThemePath = text(properties, "IconThemePath");
    item.label = text(properties, "XAyatanaLabel");
    item.menuPath = text(properties, "Menu");
    if (GVariant* toolTip =
            g_variant_lookup_value(properties, "ToolTip", G_VARIANT_TYPE("(sa(iiay)ss)"))) {
        GVariant* title = g_variant_get_child_value(toolTip, 2);
        item.toolTipTitle = g_variant_get_string(title, nullptr);
        g_variant_unref(title);
        g_variant_unref(toolTip);
    }
    g_variant_unref(properties);
    g_variant_unref(reply);
    return item;
}

std::optional<std::vector<ReadMenuLine>> StatusNotifierHost::readMenu(const std::string& service,
                                                                      const std::string& path) {
    const gchar* none[] = {nullptr};
    GVariant* reply = g_dbus_connection_call_sync(
        bus_, service.c_str(), path.c_str(), "com.canonical.dbusmenu", "GetLayout",
        g_variant_new("(ii^as)", 0, -1, none), G_VARIANT_TYPE("(u(ia{sv}av))"),
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (reply == nullptr)
        return std::nullopt;
    GVariant* root = g_variant_get_child_value(reply, 1);
    GVariant* children = g_variant_get_child_value(root, 2);
    std::vector<ReadMenuLine> lines;
    for (gsize i = 0; i < g_variant_n_children(children); ++i) {
        GVariant* boxed = g_variant_get_child_value(children, i);
        GVariant* child = g_variant_get_variant(boxed);
        ReadMenuLine line;
        GVariant* id = g_variant_get_child_value(child, 0);
        line.id = g_variant_get_int32(id);
        g_variant_unref(id);
        GVariant* properties = g_variant_get_child_value(child, 1);
        line.type = text(properties, "type");
        line.label = text(properties, "label");
        line.enabled = flag(properties, "enabled", true);
        line.visible = flag(properties, "visible", true);
        g_variant_unref(properties);
        g_variant_unref(child);
        g_variant_unref(boxed);
        lines.push_back(line);
    }
    g_variant_unref(children);
    g_variant_unref(root);
    g_variant_unref(reply);
    return lines;
}

bool StatusNotifierHost::click(const std::string& service, const std::string& path, int id) {
    GVariant* reply = g_dbus_connection_call_sync(
        bus_, service.c_str(), path.c_str(), "com.canonical.dbusmenu", "Event",
        g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0U), nullptr,
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (reply == nullptr)
        return false;
    g_variant_unref(reply);
    return true;
}

}  // namespace integration
