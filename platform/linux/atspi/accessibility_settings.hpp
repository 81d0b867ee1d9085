#pragma once

#include <atomic>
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

class AccessibilitySwitch;

// The address the menu's Accessibility line opens: the macOS settings page of the permission,
// which xdg-open cannot show.
bool isAccessibilitySettingsAddress(std::string_view url);

// The desktop's opener, except that the accessibility settings address (the one the menu's
// Accessibility line opens) starts the desktop's accessibility settings instead: the first of
// accessibilitySettingsPrograms found on `searchPath`, or, when there is none, a log line that
// says how to switch accessibility on.
class AccessibilitySettingsWorkspace final : public Workspace {
  public:
    // `accessibility` (may be null: no session bus) says which line the log gets when no
    // settings program is found.
    AccessibilitySettingsWorkspace(std::unique_ptr<Workspace> opener, Processes& processes,
                                   Log& log, std::string searchPath,
                                   const AccessibilitySwitch* accessibility = nullptr);

    bool openURL(const std::string& url) override;

  private:
    std::unique_ptr<Workspace> opener_;
    Processes& processes_;
    Log& log_;
    std::string searchPath_;
    const AccessibilitySwitch* accessibility_;
};

// When the switch is offered: each time the user asks for it from the menu, but at most once
// per run because a command (a peer on the network) found accessibility off; never two offers
// at once. Any thread.
class AccessibilityOffer {
  public:
    // True when this request should raise the offer; the caller then calls finished() once it
    // has been answered.
    bool take(bool fromMenu);
    void finished();

  private:
    std::atomic<bool> showing_{false};
    std::atomic<bool> offeredForCommand_{false};
};

// The question asked: "Not Now" is the first and default button, so that a stray Return
// switches nothing on, and the dialog is not brought above other windows.
Alert accessibilityOfferAlert();

// Main thread: asks whether to switch toolkit accessibility on, and has `accessibility` switch
// it on (on its own queue) on consent; on anything else logs how to do it by hand. Nothing is
// asked when accessibility is already on.
void offerToEnableAccessibility(Alerts& alerts, Log& log, AccessibilitySwitch& accessibility);

}  // namespace platform::linux_backend
