#pragma once

#include <memory>
#include <string>

#include "platform/linux/status/notifier.hpp"
#include "platform/log.hpp"

using GDBusConnection = struct _GDBusConnection;

namespace platform::linux_backend {

// Notices as freedesktop notifications (org.freedesktop.Notifications on the session bus), each
// replacing the one shown before. Every call is asynchronous: one is on the bus at a time, and a
// notice given meanwhile waits, only the newest of them. The first call asks the server whether
// it reads markup in the body, so that text from the tablet is escaped where it would be.
class DesktopNotifications final : public Notifier {
  public:
    DesktopNotifications(GDBusConnection* bus, std::string iconPath, Log& log);
    ~DesktopNotifications() override;

    void show(Notice notice) override;

  private:
    struct State;
    std::shared_ptr<State> state_;
};

// `text` as a notification body for a server that reads markup: &, < and > escaped.
std::string bodyMarkup(const std::string& text);

}  // namespace platform::linux_backend
