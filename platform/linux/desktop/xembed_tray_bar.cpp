#include "platform/linux/desktop/xembed_tray_bar.hpp"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <memory>
#include <string_view>

#include "platform/linux/desktop/menu_choice.hpp"
#include "platform/linux/desktop/menu_label.hpp"
#include "platform/linux/desktop/status_notifier_bar.hpp"
#include "platform/printable.hpp"

namespace platform::linux_backend {
namespace {

// GtkStatusIcon is deprecated in GTK 3, yet it is GTK's one way onto an XEmbed tray.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS

class XembedTrayItem final : public StatusItem {
  public:
    XembedTrayItem(Queue& mainQueue, StatusBar::ActionHandler chosen)
        : mainQueue_(mainQueue),
          chosen_(std::move(chosen)),
          alive_(std::make_shared<XembedTrayItem*>(this)),
          menu_(GTK_WIDGET(g_object_ref_sink(gtk_menu_new()))) {
        makeIcon();
    }

    ~XembedTrayItem() override {
        dropIcon();
        gtk_widget_destroy(menu_);
        g_object_unref(menu_);
    }

    bool hasButton() const override { return true; }

    void setTitle(const std::string& title) override {
        title_ = printable(title);
        if (icon_ == nullptr)
            return;
        gtk_status_icon_set_title(icon_, title_.c_str());
        gtk_status_icon_set_from_icon_name(icon_, statusIconName(title_).c_str());
    }

    void setToolTip(const std::string& toolTip) override {
        toolTip_ = printable(toolTip);
        if (icon_ != nullptr)
            gtk_status_icon_set_tooltip_text(icon_, toolTip_.c_str());
    }

    void setMenu(std::vector<MenuLine> lines) override {
        if (lines == lines_)
            return;
        // The lines are replaced in the one menu, so that a menu the user has open stays open
        // and shows the new state.
        gtk_container_foreach(
            GTK_CONTAINER(menu_), [](GtkWidget* child, gpointer) { gtk_widget_destroy(child); },
            nullptr);
        for (const MenuLine& line : lines)
            gtk_menu_shell_append(GTK_MENU_SHELL(menu_), menuItem(line));
        gtk_widget_show_all(menu_);
        lines_ = std::move(lines);
    }

  private:
    // The icon, and the window GTK docks in the tray for it, which GtkStatusIcon keeps to
    // itself: it is the toplevel that comes with the icon.
    void makeIcon() {
        GList* before = gtk_window_list_toplevels();
        icon_ = gtk_status_icon_new();
        GList* after = gtk_window_list_toplevels();
        for (GList* window = after; window != nullptr; window = window->next) {
            if (g_list_find(before, window->data) == nullptr &&
                std::string_view(G_OBJECT_TYPE_NAME(window->data)) == "GtkTrayIcon")
                docked_ = G_OBJECT(window->data);
        }
        g_list_free(before);
        g_list_free(after);
        if (docked_ != nullptr)
            g_object_weak_ref(docked_, &XembedTrayItem::dockedGone, this);
        g_signal_connect(icon_, "activate", G_CALLBACK(&XembedTrayItem::leftClicked), this);
        g_signal_connect(icon_, "popup-menu", G_CALLBACK(&XembedTrayItem::rightClicked), this);
        if (!title_.empty())
            setTitle(title_);
        if (!toolTip_.empty())
            setToolTip(toolTip_);
    }

    void dropIcon() {
        if (icon_ == nullptr)
            return;
        if (docked_ != nullptr)
            g_object_weak_unref(docked_, &XembedTrayItem::dockedGone, this);
        g_signal_handlers_disconnect_by_data(icon_, this);
        gtk_status_icon_set_visible(icon_, FALSE);
        g_object_unref(icon_);
        icon_ = nullptr;
        docked_ = nullptr;
    }

    // A tray that dies without giving the docked window back (a crash) takes it along, and GTK
    // destroys the widget; GtkStatusIcon does not notice and would use it again at its next
    // change or when freed. That icon is abandoned untouched, and a new one waits for the next
    // tray.
    static void dockedGone(gpointer data, GObject*) {
        auto* self = static_cast<XembedTrayItem*>(data);
        g_signal_handlers_disconnect_by_data(self->icon_, self);
        self->icon_ = nullptr;
        self->docked_ = nullptr;
        self->mainQueue_.post([weak = std::weak_ptr<XembedTrayItem*>(self->alive_)] {
            if (const auto item = weak.lock(); item && (*item)->icon_ == nullptr)
                (*item)->makeIcon();
        });
    }

    GtkWidget* menuItem(const MenuLine& line) {
        if (line.separator)
            return gtk_separator_menu_item_new();
        GtkWidget* item = gtk_menu_item_new_with_mnemonic(menuLabel(line.text).c_str());
        GtkWidget* label = gtk_bin_get_child(GTK_BIN(item));
        if (line.bold) {
            gchar* markup = g_markup_printf_escaped("<b>%s</b>", menuLabel(line.text).c_str());
            gtk_label_set_markup_with_mnemonic(GTK_LABEL(label), markup);
            g_free(markup);
        }
        // The desktop's counterpart of Command-Q is Control-Q, shown beside the line.
        if (line.keyEquivalent.size() == 1 && GTK_IS_ACCEL_LABEL(label)) {
            gtk_accel_label_set_accel(
                GTK_ACCEL_LABEL(label),
                gdk_unicode_to_keyval(static_cast<unsigned char>(line.keyEquivalent[0])),
                GDK_CONTROL_MASK);
        }
        gtk_widget_set_sensitive(item, line.enabled ? TRUE : FALSE);
        if (line.enabled && line.action != MenuAction::none) {
            auto* chosen = new MenuChoice{alive_, &mainQueue_, &chosen_, line.action};
            g_signal_connect_data(item, "activate", G_CALLBACK(&XembedTrayItem::lineActivated),
                                  chosen, &MenuChoice::free, GConnectFlags{});
        }
        return item;
    }

    static void lineActivated(GtkMenuItem*, gpointer data) {
        static_cast<const MenuChoice*>(data)->choose();
    }

    // Placed beside the icon, where the tray says it is.
    void popUp(guint button, guint32 time) {
        if (icon_ == nullptr)
            return;
        gtk_menu_popup(GTK_MENU(menu_), nullptr, nullptr, gtk_status_icon_position_menu, icon_,
                       button, time);
    }

    static void leftClicked(GtkStatusIcon*, gpointer data) {
        static_cast<XembedTrayItem*>(data)->popUp(0, gtk_get_current_event_time());
    }

    static void rightClicked(GtkStatusIcon*, guint button, guint time, gpointer data) {
        static_cast<XembedTrayItem*>(data)->popUp(button, time);
    }

    Queue& mainQueue_;
    StatusBar::ActionHandler chosen_;
    std::shared_ptr<XembedTrayItem*> alive_;
    GtkStatusIcon* icon_ = nullptr;
    GObject* docked_ = nullptr;
    GtkWidget* menu_;
    std::string title_;
    std::string toolTip_;
    std::vector<MenuLine> lines_;
};

G_GNUC_END_IGNORE_DEPRECATIONS

}  // namespace

XembedTrayBar::XembedTrayBar(std::string iconFolder, Queue& mainQueue)
    : iconFolder_(std::move(iconFolder)), mainQueue_(mainQueue) {
    // The icon's window lives inside the tray's. A tray that dies without giving it back (a
    // crash) takes it along, and GTK's next request for it fails; GDK ends the process on an X
    // error nobody traps. A trap left open from here on keeps such an error what it is, a window
    // that is gone; GTK's own traps inside it work as before.
    static const bool trapped = [] {
        GdkDisplay* display = gdk_display_get_default();
        if (display == nullptr || !GDK_IS_X11_DISPLAY(display))
            return false;
        gdk_x11_display_error_trap_push(display);
        return true;
    }();
    static_cast<void>(trapped);
}

std::unique_ptr<StatusItem> XembedTrayBar::statusItem(ActionHandler chosen) {
    // The tray icon is looked up in the default theme, which is to search the item's folder too.
    GtkIconTheme* theme = gtk_icon_theme_get_default();
    gchar** path = nullptr;
    gtk_icon_theme_get_search_path(theme, &path, nullptr);
    const bool searched = path != nullptr && g_strv_contains(path, iconFolder_.c_str());
    g_strfreev(path);
    if (!searched)
        gtk_icon_theme_append_search_path(theme, iconFolder_.c_str());
    return std::make_unique<XembedTrayItem>(mainQueue_, std::move(chosen));
}

bool xembedTrayPresent() {
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr || !GDK_IS_X11_DISPLAY(display))
        return false;
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    const int screen = gdk_x11_screen_get_screen_number(gdk_display_get_default_screen(display));
    G_GNUC_END_IGNORE_DEPRECATIONS
    const std::string selection = "_NET_SYSTEM_TRAY_S" + std::to_string(screen);
    const Atom atom = gdk_x11_get_xatom_by_name_for_display(display, selection.c_str());
    return XGetSelectionOwner(GDK_DISPLAY_XDISPLAY(display), atom) != None;
}

}  // namespace platform::linux_backend
