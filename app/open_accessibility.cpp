#include "app/open_accessibility.hpp"

namespace app {

void openAccessibility(platform::Accessibility& accessibility, platform::Workspace& workspace) {
    static_cast<void>(accessibility.isProcessTrustedWithPrompt());
    static_cast<void>(workspace.openURL(accessibilitySettingsAddress));
}

}  // namespace app
