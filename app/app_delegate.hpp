#pragma once

#include <functional>
#include <memory>
#include <string>

#include "app/install_profile.hpp"
#include "app/linux_install_profile.hpp"
#include "bridge/bridge.hpp"
#include "platform/accessibility.hpp"
#include "platform/alerts.hpp"
#include "platform/files.hpp"
#include "platform/identity.hpp"
#include "platform/processes.hpp"
#include "platform/queue.hpp"
#include "platform/status_item.hpp"
#include "platform/workspace.hpp"

namespace app {

// The platform services the application shell drives. They outlive the delegate.
struct ShellServices {
    platform::Queue& mainQueue;
    platform::StatusBar& statusBar;
    platform::Accessibility& accessibility;
    platform::Workspace& workspace;
    platform::Alerts& alerts;
    platform::Files& files;
    platform::Processes& processes;
    std::string bundlePath;
    std::string executablePath;
    std::string home;
    std::function<void()> terminate;  // ends the event loop, and with it the process
    // The user's configuration folder; empty or relative for home + "/.config".
    std::string configHome = "";
    // Where the login agent goes and how a moved copy starts on this desktop.
    std::shared_ptr<const InstallProfile> installProfile =
        std::make_shared<const LinuxInstallProfile>();
    // The user's data folder, where the launcher goes; empty or relative for
    // home + "/.local/share".
    std::string dataHome = "";
    // What decides where the program counts as installed and where it moves to: whether it runs
    // as root, the folder the distribution's package puts the bundle in, and the file system's
    // root ("" but in tests).
    bool asRoot = false;
    std::string packageFolder = "";
    std::string rootFolder = "";
};

// The one application delegate: owns the Bridge and the status item.
class AppDelegate : public std::enable_shared_from_this<AppDelegate> {
  public:
    static std::shared_ptr<AppDelegate> make(platform::Identity identity, ShellServices shell,
                                             bridge::BridgeServices relay);

    AppDelegate(const AppDelegate&) = delete;
    AppDelegate& operator=(const AppDelegate&) = delete;

    // Called once on the main thread when the event loop has started.
    void applicationDidFinishLaunching();
    // Rebuilds the status item's title and menu from the Bridge's state.
    void refresh();
    // The menu's accessibility line.
    void openAccessibility();
    // Offers the move to Applications, or keeps the login agent right.
    void installFromDownload();

    bridge::Bridge& bridge() { return *bridge_; }
    platform::StatusItem* item() { return item_.get(); }

  private:
    AppDelegate(platform::Identity identity, ShellServices shell, bridge::BridgeServices relay);
    void menuChosen(platform::MenuAction action);

    const platform::Identity identity_;
    ShellServices shell_;
    std::shared_ptr<bridge::Bridge> bridge_;
    std::unique_ptr<platform::StatusItem> item_;
};

}  // namespace app
