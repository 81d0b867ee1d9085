#pragma once

#include "platform/accessibility.hpp"
#include "platform/workspace.hpp"

namespace app {

// The settings page where the user switches the accessibility permission on.
inline constexpr const char* accessibilitySettingsAddress =
    "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility";

// The menu action: asks the prompting trust question, so that the system shows its prompt
// when the permission is missing, then opens the settings page in any case. Both answers are
// ignored; the menu line goes away at the next rebuild after the permission is granted.
void openAccessibility(platform::Accessibility& accessibility, platform::Workspace& workspace);

}  // namespace app
