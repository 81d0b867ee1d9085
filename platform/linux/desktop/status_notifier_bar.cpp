#include "platform/linux/desktop/status_notifier_bar.hpp"

#include <gio/gio.h>
#include <libdbusmenu-glib/dbusmenu-glib.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <string_view>

#include "platform/linux/desktop/menu_choice.hpp"
#include "platform/linux/desktop/menu_label.hpp"
#include "platform/printable.hpp"

namespace platform::linux_backend {
namespace {

constexpr const char* itemPath = "/StatusNotifierItem";
constexpr const char* menuPath = "/MenuBar";
constexpr const char* watcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* watcherPath = "/StatusNotifierWatcher";

constexpr const char* itemInterfaceXml = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <property name="XAyatanaLabel" type="s" access="read"/>
    <property name="XAyatanaLabelGuide" type="s" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
    <signal name="XAyatanaNewLabel"><arg name="label" type="s"/><arg name="guide" type="s"/></signal>
  </interface>
</node>)xml";

class StatusNotifierItem final : public StatusItem {
  public:
    StatusNotifierItem(GDBusConnection* bus, std::string iconFolder, Queue& mainQueue, Log& log,
                       StatusBar::ActionHandler chosen, std::function<void(bool)> hostChanged)
        : bus_(G_DBUS_CONNECTION(g_object_ref(bus))),
          iconFolder_(std::move(iconFolder)),
          mainQueue_(mainQueue),
          log_(log),
          chosen_(std::move(chosen)),
          hostChanged_(std::move(hostChanged)),
          alive_(std::make_shared<StatusNotifierItem*>(this)),
          busName_("org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-1"),
          menu_(dbusmenu_server_new(menuPath)) {
        GError* error = nullptr;
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(itemInterfaceXml, &error);
        if (node == nullptr) {
            log_.line(std::string("Status item: ") + error->message);
            g_error_free(error);
            return;
        }
        static const GDBusInterfaceVTable vtable{
            &StatusNotifierItem::methodCalled, &StatusNotifierItem::propertyRead, nullptr, {}};
        registration_ = g_dbus_connection_register_object(bus_, itemPath, node->interfaces[0],
                                                          &vtable, this, nullptr, &error);
        g_dbus_node_info_unref(node);
        if (registration_ == 0) {
            log_.line(std::string("Status item: ") + error->message);
            g_error_free(error);
            return;
        }
        // A host that starts or stops while the watcher stays is told by the watcher's signals.
        hostSignals_ = g_dbus_connection_signal_subscribe(
            bus_, nullptr, watcherName, nullptr, watcherPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
            &StatusNotifierItem::watcherSignalled, this, nullptr);
        nameOwner_ =
            g_bus_own_name_on_connection(bus_, busName_.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
                                         nullptr, nullptr, nullptr, nullptr);
        watcher_ = g_bus_watch_name_on_connection(
            bus_, watcherName, G_BUS_NAME_WATCHER_FLAGS_NONE, &StatusNotifierItem::watcherAppeared,
            &StatusNotifierItem::watcherVanished, this, nullptr);
    }

    ~StatusNotifierItem() override {
        if (watcher_ != 0)
            g_bus_unwatch_name(watcher_);
        if (hostSignals_ != 0)
            g_dbus_connection_signal_unsubscribe(bus_, hostSignals_);
        if (nameOwner_ != 0)
            g_bus_unown_name(nameOwner_);
        if (registration_ != 0)
            g_dbus_connection_unregister_object(bus_, registration_);
        g_object_unref(menu_);
        g_object_unref(bus_);
    }

    bool hasButton() const override { return true; }

    void setTitle(const std::string& title) override {
        const std::string shown = printable(title);
        if (shown == title_)
            return;
        title_ = shown;
        emit("NewTitle", nullptr);
        emit("NewIcon", nullptr);
        emit("XAyatanaNewLabel", g_variant_new("(ss)", title_.c_str(), labelGuide));
    }

    void setToolTip(const std::string& toolTip) override {
        const std::string shown = printable(toolTip);
        if (shown == toolTip_)
            return;
        toolTip_ = shown;
        emit("NewToolTip", nullptr);
    }

    void setMenu(std::vector<MenuLine> lines) override {
        DbusmenuMenuitem* root = dbusmenu_menuitem_new();
        for (const MenuLine& line : lines)
            dbusmenu_menuitem_child_append(root, menuItem(line));
        // Replacing the root tells every host the layout changed.
        dbusmenu_server_set_root(menu_, root);
        g_object_unref(root);
    }

  private:
    // The widest title, so that hosts showing the label keep its room steady.
    static constexpr const char* labelGuide = "QX ●";

    DbusmenuMenuitem* menuItem(const MenuLine& line) {
        DbusmenuMenuitem* item = dbusmenu_menuitem_new();
        if (line.separator) {
            dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_TYPE,
                                           DBUSMENU_CLIENT_TYPES_SEPARATOR);
            return item;
        }
        dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_LABEL,
                                       menuLabel(line.text).c_str());
        dbusmenu_menuitem_property_set_bool(item, DBUSMENU_MENUITEM_PROP_ENABLED, line.enabled);
        if (!line.keyEquivalent.empty()) {
            // The desktop's counterpart of Command-Q is Control-Q.
            GVariantBuilder keys;
            g_variant_builder_init(&keys, G_VARIANT_TYPE("aas"));
            g_variant_builder_open(&keys, G_VARIANT_TYPE("as"));
            g_variant_builder_add(&keys, "s", DBUSMENU_MENUITEM_SHORTCUT_CONTROL);
            g_variant_builder_add(&keys, "s", line.keyEquivalent.c_str());
            g_variant_builder_close(&keys);
            dbusmenu_menuitem_property_set_variant(item, DBUSMENU_MENUITEM_PROP_SHORTCUT,
                                                   g_variant_builder_end(&keys));
        }
        if (line.enabled && line.action != MenuAction::none) {
            auto* chosen = new MenuChoice{alive_, &mainQueue_, &chosen_, line.action};
            g_signal_connect_data(item, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED,
                                  G_CALLBACK(&StatusNotifierItem::itemActivated), chosen,
                                  &MenuChoice::free, GConnectFlags{});
        }
        return item;
    }

    static void itemActivated(DbusmenuMenuitem*, guint, gpointer data) {
        static_cast<const MenuChoice*>(data)->choose();
    }

    void emit(const char* signal, GVariant* parameters) {
        if (registration_ == 0) {
            if (parameters != nullptr)
                g_variant_unref(g_variant_ref_sink(parameters));
            return;
        }
        g_dbus_connection_emit_signal(bus_, nullptr, itemPath, "org.kde.StatusNotifierItem", signal,
                                      parameters, nullptr);
    }

    GVariant* property(const gchar* name) const {
        const std::string_view property = name;
        if (property == "Category")
            return g_variant_new_string("ApplicationStatus");
        if (property == "Id")
            return g_variant_new_string(VELMORA_STATUS_ITEM_ID);
        if (property == "Title" || property == "XAyatanaLabel")
            return g_variant_new_string(title_.c_str());
        if (property == "XAyatanaLabelGuide")
            return g_variant_new_string(labelGuide);
        if (property == "Status")
            return g_variant_new_string("Active");
        if (property == "WindowId")
            return g_variant_new_int32(0);
        if (property == "IconName")
            return g_variant_new_string(statusIconName(title_).c_str());
        if (property == "IconThemePath")
            return g_variant_new_string(iconFolder_.c_str());
        if (property == "OverlayIconName" || property == "AttentionIconName")
            return g_variant_new_string("");
        if (property == "ToolTip") {
            // Icon name, icon pixmaps, title, description: the text alone.
            return g_variant_new("(s@a(iiay)ss)", "",
                                 g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0),
                                 toolTip_.c_str(), "");
        }
        if (property == "ItemIsMenu")
            return g_variant_new_boolean(TRUE);
        if (property == "Menu")
            return g_variant_new_object_path(menuPath);
        return nullptr;
    }

    static GVariant* propertyRead(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                  const gchar* name, GError** error, gpointer data) {
        GVariant* value = static_cast<StatusNotifierItem*>(data)->property(name);
        if (value == nullptr)
            g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "No property %s", name);
        return value;
    }

    // The item is a menu: clicks open it, and there is nothing else to activate or scroll.
    static void methodCalled(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                             const gchar*, GVariant*, GDBusMethodInvocation* invocation, gpointer) {
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }

    static void watcherAppeared(GDBusConnection* bus, const gchar*, const gchar* owner,
                                gpointer data) {
        auto* self = static_cast<StatusNotifierItem*>(data);
        g_dbus_connection_call(bus, owner, watcherPath, watcherName, "RegisterStatusNotifierItem",
                               g_variant_new("(s)", self->busName_.c_str()), nullptr,
                               G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &StatusNotifierItem::registered,
                               new std::weak_ptr<StatusNotifierItem*>(self->alive_));
        self->askForHost();
    }

    // Whether the watcher has a host that shows items: a watcher alone (a panel's leftover, or
    // a daemon started for nobody) shows nothing.
    void askForHost() {
        g_dbus_connection_call(
            bus_, watcherName, watcherPath, "org.freedesktop.DBus.Properties", "Get",
            g_variant_new("(ss)", watcherName, "IsStatusNotifierHostRegistered"),
            G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
            &StatusNotifierItem::hostAnswered, new std::weak_ptr<StatusNotifierItem*>(alive_));
    }

    static void hostAnswered(GObject* bus, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::weak_ptr<StatusNotifierItem*>> weak(
            static_cast<std::weak_ptr<StatusNotifierItem*>*>(data));
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
        // A watcher that cannot say is taken at its word that someone listens; one that has
        // gone meanwhile is told by the name watch.
        bool hosted = true;
        if (error != nullptr) {
            const bool gone = g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
                              g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER);
            g_error_free(error);
            if (gone)
                return;
        }
        if (reply != nullptr) {
            GVariant* value = nullptr;
            g_variant_get(reply, "(v)", &value);
            if (g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN))
                hosted = g_variant_get_boolean(value) != FALSE;
            g_variant_unref(value);
            g_variant_unref(reply);
        }
        if (const auto item = weak->lock())
            (*item)->hostIs(hosted, "the StatusNotifierWatcher has no host registered");
    }

    static void watcherSignalled(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                 const gchar* signal, GVariant*, gpointer data) {
        const std::string_view name = signal;
        if (name == "StatusNotifierHostRegistered" || name == "StatusNotifierHostUnregistered")
            static_cast<StatusNotifierItem*>(data)->askForHost();
    }

    // Logged and passed on when it changes.
    void hostIs(bool hosted, const char* whyNot) {
        if (hosted_ == hosted)
            return;
        hosted_ = hosted;
        if (!hosted) {
            log_.line(std::string("No panel shows status items: ") + whyNot +
                      ". The item appears once one does.");
        }
        if (hostChanged_)
            hostChanged_(hosted);
    }

    static void registered(GObject* bus, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::weak_ptr<StatusNotifierItem*>> weak(
            static_cast<std::weak_ptr<StatusNotifierItem*>*>(data));
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
        const auto item = weak->lock();
        if (reply != nullptr)
            g_variant_unref(reply);
        if (item) {
            (*item)->log_.line(reply != nullptr
                                   ? std::string("Status item registered with the panel")
                                   : std::string("The panel refused the status item: ") +
                                         error->message);
        }
        if (error != nullptr)
            g_error_free(error);
    }

    static void watcherVanished(GDBusConnection*, const gchar*, gpointer data) {
        static_cast<StatusNotifierItem*>(data)->hostIs(
            false, "nothing owns org.kde.StatusNotifierWatcher on the session bus");
    }

    GDBusConnection* bus_;
    std::string iconFolder_;
    Queue& mainQueue_;
    Log& log_;
    StatusBar::ActionHandler chosen_;
    std::function<void(bool)> hostChanged_;
    std::optional<bool> hosted_;
    std::shared_ptr<StatusNotifierItem*> alive_;
    std::string busName_;
    DbusmenuServer* menu_;
    std::string title_;
    std::string toolTip_;
    guint registration_ = 0;
    guint nameOwner_ = 0;
    guint watcher_ = 0;
    guint hostSignals_ = 0;
};

}  // namespace

StatusNotifierBar::StatusNotifierBar(GDBusConnection* bus, std::string iconFolder, Queue& mainQueue,
                                     Log& log)
    : bus_(G_DBUS_CONNECTION(g_object_ref(bus))),
      iconFolder_(std::move(iconFolder)),
      mainQueue_(mainQueue),
      log_(log) {}

StatusNotifierBar::~StatusNotifierBar() {
    g_object_unref(bus_);
}

std::unique_ptr<StatusItem> StatusNotifierBar::statusItem(ActionHandler chosen) {
    return std::make_unique<StatusNotifierItem>(bus_, iconFolder_, mainQueue_, log_,
                                                std::move(chosen), hostChanged_);
}

std::string statusIconName(const std::string& title) {
    return title.find("●") != std::string::npos ? "velmora-connected" : "velmora-waiting";
}

}  // namespace platform::linux_backend
