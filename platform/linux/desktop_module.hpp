#pragma once

#include <memory>
#include <string>

#include "platform/alerts.hpp"
#include "platform/linux/status/hosted_status_bar.hpp"
#include "platform/linux/status/notifier.hpp"
#include "platform/log.hpp"
#include "platform/queue.hpp"
#include "platform/status_item.hpp"

namespace platform::linux_backend {

// A graphical session the agent shows itself in: the panel item, the tray icon, dialogs and
// notifications, with the main queue on the toolkit's loop. It comes from a module loaded only
// in a graphical session, so an agent without a desktop maps none of the toolkit.
class Desktop {
  public:
    Desktop() = default;
    Desktop(const Desktop&) = delete;
    Desktop& operator=(const Desktop&) = delete;
    virtual ~Desktop() = default;

    // Serves the main thread: the toolkit's events and the agent's main-thread work.
    virtual Queue& mainQueue() = 0;
    virtual Alerts& alerts() = 0;
    // The panel's status item maker; the item's icons are looked up in `iconFolder`.
    [[nodiscard]] virtual std::unique_ptr<HostedStatusBar> statusBar(std::string iconFolder,
                                                                     Log& log) = 0;
    // The XEmbed tray's, for a session whose tray knows no StatusNotifierItems.
    [[nodiscard]] virtual std::unique_ptr<StatusBar> trayBar(std::string iconFolder) = 0;
    // Whether an XEmbed tray is there to show an icon now.
    virtual bool trayPresent() const = 0;
    // Desktop notifications with `iconPath` as their icon; failures go to `log`.
    [[nodiscard]] virtual std::unique_ptr<Notifier> notifier(std::string iconPath, Log& log) = 0;

    // Serves the main queue and the toolkit on the calling thread until quit().
    virtual void run() = 0;
    // Any thread: a dialog still open closes unanswered, then run() returns.
    virtual void quit() = 0;
    // Drops whatever is still queued on the main queue.
    virtual void stop() = 0;
};

// The module's file name, and the version of the interface above that it must have been built
// with: a module of another build is refused rather than called.
inline constexpr const char* desktopModuleName = "velmora-desktop.so";
inline constexpr int desktopInterfaceVersion = 1;

// The module's entry points, with C linkage so that they are found by name.
using DesktopInterfaceFunction = int();
// Opens the display and the session bus; nothing when either cannot be had, with the reason in
// `whyNot`. The caller owns the result.
using DesktopOpenFunction = Desktop*(std::string* whyNot);
inline constexpr const char* desktopInterfaceSymbol = "velmora_desktop_interface";
inline constexpr const char* desktopOpenSymbol = "velmora_desktop_open";

// Where the module lies for the program at `executablePath`: in the bundle's Contents/lib, beside
// Contents/MacOS.
std::string desktopModulePath(const std::string& executablePath);

// Loads the module beside the running program and opens the session; nothing, with the reason
// in `whyNot`, when the module is missing, of another build, or the session cannot be opened.
// The module stays loaded for the rest of the process: the toolkit cannot be unloaded.
std::unique_ptr<Desktop> openDesktop(std::string& whyNot);

}  // namespace platform::linux_backend
