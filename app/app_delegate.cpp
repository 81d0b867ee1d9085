#include "app/app_delegate.hpp"

#include "app/status_menu.hpp"

namespace app {
namespace {

constexpr const char* accessibilitySettings =
    "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility";

}  // namespace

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
    bridge_->start();
    refresh();
    // After the first menu build and the relay's start, never delaying them.
    shell_.mainQueue.post([self = shared_from_this()] { self->installFromDownload(); });
}

void AppDelegate::refresh() {
    const bridge::VisibleState state = bridge_->visibleState();
    const StatusMenu menu = statusMenu({state.ipadName, state.listening, state.lastError,
                                        shell_.accessibility.isProcessTrusted(), identity_.portName,
                                        identity_.appVersion});
    show(menu, *item_);
}

void AppDelegate::openAccessibility() {
    (void)shell_.accessibility.isProcessTrustedWithPrompt();
    (void)shell_.workspace.openURL(accessibilitySettings);
}

void AppDelegate::installFromDownload() {
    // A system-wide agent of the same name switches the whole install flow off.
    if (shell_.files.exists("/etc/xdg/autostart/" VELMORA_BUNDLE_ID ".desktop"))
        return;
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
