#include "app/app_delegate.hpp"

#include "app/install_flow.hpp"
#include "app/open_accessibility.hpp"
#include "app/status_menu.hpp"
#include "platform/user_folders.hpp"

namespace app {

std::shared_ptr<AppDelegate> AppDelegate::make(platform::Identity identity, ShellServices shell,
                                               bridge::BridgeServices relay) {
    return std::shared_ptr<AppDelegate>(
        new AppDelegate(std::move(identity), std::move(shell), relay));
}

AppDelegate::AppDelegate(platform::Identity identity, ShellServices shell,
                         bridge::BridgeServices relay)
    : identity_(identity),
      shell_(std::move(shell)),
      bridge_(bridge::Bridge::make(identity, relay)) {}

void AppDelegate::applicationDidFinishLaunching() {
    std::weak_ptr<AppDelegate> weak = weak_from_this();
    item_ = shell_.statusBar.statusItem([weak](platform::MenuAction action) {
        if (auto self = weak.lock())
            self->menuChosen(action);
    });
    bridge_->onChange = [weak] {
        if (auto self = weak.lock())
            self->refresh();
    };
    // The accessibility switch is read and watched off the main thread; its changes come here
    // as a rebuild, like the Bridge's.
    shell_.accessibility.onTrustChange([weak, &queue = shell_.mainQueue] {
        queue.post([weak] {
            if (auto self = weak.lock())
                self->refresh();
        });
    });
    bridge_->start();
    refresh();
    // After the first menu build and the relay's start, never delaying them.
    shell_.mainQueue.post([self = shared_from_this()] { self->installFromDownload(); });
}

void AppDelegate::refresh() {
    const bridge::VisibleState state = bridge_->visibleState();
    const StatusMenu menu = statusMenu({state.ipadName, state.listening, state.lastError,
                                        shell_.accessibility.isProcessTrusted(), identity_.portName,
                                        identity_.appVersion, state.midiProblem});
    show(menu, *item_);
}

void AppDelegate::openAccessibility() {
    app::openAccessibility(shell_.accessibility, shell_.workspace);
}

void AppDelegate::installFromDownload() {
    InstallPlace place;
    place.home = shell_.home;
    place.configHome = platform::configFolder(shell_.configHome, shell_.home);
    // Only a program in a bundle's Contents/MacOS has a bundle to move; a bare executable
    // (a build folder, /usr/bin) is left where it is.
    if (!shell_.bundlePath.empty() &&
        shell_.executablePath.rfind(shell_.bundlePath + "/Contents/MacOS/", 0) == 0)
        place.bundlePath = shell_.bundlePath;
    if (!shell_.executablePath.empty())
        place.executablePath = shell_.executablePath;
    place.bundleIdentifier = VELMORA_BUNDLE_ID;
    place.dataHome = shell_.dataHome;
    place.asRoot = shell_.asRoot;
    place.packageFolder = shell_.packageFolder;
    place.root = shell_.rootFolder;
    InstallServices services{shell_.files, shell_.alerts, shell_.processes, shell_.terminate,
                             [bridge = bridge_](std::function<void()> then) {
                                 bridge->releaseForCopy(std::move(then));
                             }};
    static_cast<void>(app::installFromDownload(*shell_.installProfile, place, services));
}

void AppDelegate::menuChosen(platform::MenuAction action) {
    switch (action) {
        case platform::MenuAction::openAccessibility:
            openAccessibility();
            break;
        case platform::MenuAction::terminate:
            shell_.terminate();
            break;
        case platform::MenuAction::none:
            break;
    }
}

}  // namespace app
