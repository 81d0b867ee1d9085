#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace integration {

// One Notify call as the server received it, with the id it answered.
struct ReceivedNotice {
    std::string appName;
    std::uint32_t replacesId = 0;
    std::string summary;
    std::string body;
    std::uint32_t id = 0;
};

// Plays the desktop's notification server on a private session bus: owns
// org.freedesktop.Notifications, answers GetCapabilities with `capabilities`, and records every
// Notify call, answering a fresh id unless the call replaces a notification it knows.
class NotificationServer {
  public:
    NotificationServer(const std::string& busAddress, std::vector<std::string> capabilities);
    ~NotificationServer();
    NotificationServer(const NotificationServer&) = delete;
    NotificationServer& operator=(const NotificationServer&) = delete;

    bool connected() const { return bus_ != nullptr; }
    // Waits until the server's name is ours.
    bool ownsName(double seconds);
    // The notices received so far.
    std::vector<ReceivedNotice> received();
    // The first notice after the first `after` whose summary is `summary`, waiting at most
    // `seconds`.
    std::optional<ReceivedNotice> waitFor(const std::string& summary, std::size_t after,
                                          double seconds);

  private:
    static void methodCalled(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                             const gchar* method, GVariant* parameters,
                             GDBusMethodInvocation* invocation, gpointer data);
    static void nameAcquired(GDBusConnection*, const gchar*, gpointer data);

    const std::vector<std::string> capabilities_;
    GMainContext* context_ = nullptr;
    GMainLoop* loop_ = nullptr;
    GDBusConnection* bus_ = nullptr;
    std::thread thread_;
    std::mutex mutex_;
    bool owned_ = false;
    std::uint32_t lastId_ = 0;
    std::vector<ReceivedNotice> received_;
};

}  // namespace integration
