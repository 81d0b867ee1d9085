#include "platform/linux/atspi/accessibility_settings.hpp"

#include "platform/linux/atspi/accessibility_switch.hpp"
#include "platform/linux/processes/xdg_workspace.hpp"

namespace platform::linux_backend {

bool isAccessibilitySettingsAddress(std::string_view url) {
    return url.starts_with("x-apple.systempreferences:") &&
           url.find("Privacy_Accessibility") != std::string_view::npos;
}

AccessibilitySettingsWorkspace::AccessibilitySettingsWorkspace(
    std::unique_ptr<Workspace> opener, Processes& processes, Log& log, std::string searchPath,
    const AccessibilitySwitch* accessibility)
    : opener_(std::move(opener)),
      processes_(processes),
      log_(log),
      searchPath_(std::move(searchPath)),
      accessibility_(accessibility) {}

bool AccessibilitySettingsWorkspace::openURL(const std::string& url) {
    if (!isAccessibilitySettingsAddress(url))
        return opener_->openURL(url);
    for (const auto& program : accessibilitySettingsPrograms) {
        const std::string path = XdgWorkspace::find(std::string(program.name), searchPath_);
        if (path.empty())
            continue;
        std::vector<std::string> arguments;
        if (!program.argument.empty())
            arguments.emplace_back(program.argument);
        if (processes_.launch(path, arguments).ok())
            return true;
    }
    if (accessibility_ != nullptr && accessibility_->usable())
        log_.line("Accessibility is on; no accessibility settings program was found.");
    else
        log_.line(howToEnableAccessibility);
    return false;
}

bool AccessibilityOffer::take(bool fromMenu) {
    if (!fromMenu && offeredForCommand_.load())
        return false;
    if (showing_.exchange(true))
        return false;
    if (!fromMenu)
        offeredForCommand_ = true;
    return true;
}

void AccessibilityOffer::finished() {
    showing_ = false;
}

Alert accessibilityOfferAlert() {
    return {"Switch on accessibility?",
            "Velmora toggles Loop Record, sets the rolls and switches the counter through the "
            "desktop's accessibility interface, which is off. Programs started after it is "
            "switched on show their menus and fields to it; restart a DAW that is already "
            "running.",
            {"Not Now", "Switch On"}};
}

void offerToEnableAccessibility(Alerts& alerts, Log& log, AccessibilitySwitch& accessibility) {
    if (accessibility.usable())
        return;
    // Not activate(): that would keep the dialog above every other window.
    const auto answer = alerts.runModal(accessibilityOfferAlert());
    if (answer == 1u) {
        accessibility.enable();
        log.line("Switching accessibility on.");
        return;
    }
    log.line(howToEnableAccessibility);
}

}  // namespace platform::linux_backend
