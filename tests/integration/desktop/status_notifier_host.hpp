#pragma once

#include <gio/gio.h>

#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace integration {

// One line of a dbusmenu layout as a host reads it.
struct ReadMenuLine {
    int id = 0;
    std::string type;  // "separator" or "" for a text line
    std::string label;
    bool enabled = true;
    bool visible = true;
};

// What a panel sees of a status item.
struct ReadItem {
    std::string title;
    std::string iconName;
    std::string iconThemePath;
    std::string toolTipTitle;
    std::string label;  // XAyatanaLabel
    std::string menuPath;
};

// Plays the panel on a private session bus: owns org.kde.StatusNotifierWatcher, takes the
// registrations of items, and reads an item and its menu through their D-Bus interfaces.
class StatusNotifierHost {
  public:
    // `hostRegistered` false plays a watcher that no panel uses to show items.
    explicit StatusNotifierHost(const std::string& busAddress, bool hostRegistered = true);
    ~StatusNotifierHost();
    StatusNotifierHost(const StatusNotifierHost&) = delete;
    StatusNotifierHost& operator=(const StatusNotifierHost&) = delete;

    bool connected() const { return bus_ != nullptr; }
    // Waits until the watcher name is ours.
    bool ownsWatcher(double seconds);
    // The bus name of the first item that registered, waiting for it at most `seconds`.
    std::optional<std::string> registeredItem(double seconds);

    std::optional<ReadItem> readItem(const std::string& service);
    std::optional<std::vector<ReadMenuLine>> readMenu(const std::string& service,
                                                      const std::string& path);
    // Sends the "clicked" event for the menu entry `id`.
    bool click(const std::string& service, const std::string& path, int id);

    // The signals items sent on org.kde.StatusNotifierItem, by name, in the order they came, as
    // a panel that listens for changes hears them.
    std::vector<std::string> itemSignals();
    void forgetSignals();

  private:
    static void methodCalled(GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
                             const gchar* method, GVariant* parameters,
                             GDBusMethodInvocation* invocation, gpointer data);
    static GVariant* propertyRead(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                  const gchar* name, GError**, gpointer data);
    static void nameAcquired(GDBusConnection*, const gchar*, gpointer data);
    static void itemSignalled(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                              const gchar* signal, GVariant*, gpointer data);

    GMainContext* context_ = nullptr;
    GMainLoop* loop_ = nullptr;
    GDBusConnection* bus_ = nullptr;
    std::thread thread_;
    std::mutex mutex_;
    bool owned_ = false;
    const bool hostRegistered_;
    std::vector<std::string> items_;
    std::vector<std::string> signals_;
};

}  // namespace integration
