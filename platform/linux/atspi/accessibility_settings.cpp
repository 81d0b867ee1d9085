#include "platform/linux/atspi/accessibility_settings.hpp"

#include "platform/linux/atspi/accessibility_status.hpp"
#include "platform/linux/processes/xdg_workspace.hpp"

namespace platform::linux_backend {

bool isAccessibilitySettingsAddress(std::string_view url) {
    return url.starts_with("x-apple.systempreferences:") &&
           url.find("Privacy_Accessibility") != std::string_view::npos;
}

AccessibilitySettingsWorkspace::AccessibilitySettingsWorkspace(std::unique_ptr<Workspace> opener,
                                                               Processes& processes, Log& log,
                                                               std::string searchPath)
    : opener_(std::move(opener)),
      processes_(processes),
      log_(log),
      searchPath_(std::move(searchPath)) {}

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
    if (AccessibilityStatus::usable())
        log_.line("Accessibility is on; no accessibility settings program was found.");
    else
        log_.line(howToEnableAccessibility);
    return false;
}

void offerToEnableAccessibility(Alerts& alerts, Log& log) {
    if (AccessibilityStatus::usable())
        return;
    alerts.activate();
    const auto answer = alerts.runModal(
        {"Switch on accessibility?",
         "Velmora toggles Loop Record, sets the rolls and switches the counter through the "
         "desktop's accessibility interface, which is off. Programs started after it is switched "
         "on show their menus and fields to it; restart a DAW that is already running.",
         {"Switch On", "Not Now"}});
    if (answer == 0u && AccessibilityStatus::enable()) {
        log.line("Accessibility switched on.");
        return;
    }
    log.line(howToEnableAccessibility);
}

}  // namespace platform::linux_backend
