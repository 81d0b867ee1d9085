#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/alerts.hpp"
#include "platform/log.hpp"
#include "platform/processes.hpp"
#include "platform/workspace.hpp"

namespace platform::linux_backend {

// How a user switches toolkit accessibility on by hand, for the log.
inline constexpr std::string_view howToEnableAccessibility =
    "Accessibility is off. Switch it on in the desktop's accessibility settings, or run "
    "\"gsettings set org.gnome.desktop.interface toolkit-accessibility true\", then restart the "
    "DAW.";

// A desktop settings program that shows the accessibility page, with its fixed arguments.
struct SettingsProgram {
    std::string_view name;
    std::string_view argument;  // empty: none
};

// The settings programs tried, in order: GNOME's, KDE's, Xfce's, MATE's.
inline constexpr SettingsProgram accessibilitySettingsPrograms[] = {
    {"gnome-control-center", "universal-access"},
    {"systemsettings", "kcm_access"},
    {"xfce4-accessibility-settings", ""},
    {"mate-at-properties", ""},
};

// The address the menu's Accessibility line opens: the macOS settings page of the permission,
// which xdg-open cannot show.
bool isAccessibilitySettingsAddress(std::string_view url);

// The desktop's opener, except that the accessibility settings address (the one the menu's
// Accessibility line opens) starts the desktop's accessibility settings instead: the first of
// accessibilitySettingsPrograms found on `searchPath`, or, when there is none, a log line that
// says how to switch accessibility on.
class AccessibilitySettingsWorkspace final : public Workspace {
  public:
    AccessibilitySettingsWorkspace(std::unique_ptr<Workspace> opener, Processes& processes,
                                   Log& log, std::string searchPath);

    bool openURL(const std::string& url) override;

  private:
    std::unique_ptr<Workspace> opener_;
    Processes& processes_;
    Log& log_;
    std::string searchPath_;
};

// Main thread: asks whether to switch toolkit accessibility on, and does so on consent; on
// anything else, or when the switch fails, logs how to do it by hand.
void offerToEnableAccessibility(Alerts& alerts, Log& log);

}  // namespace platform::linux_backend
