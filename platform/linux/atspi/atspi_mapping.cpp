#include "platform/linux/atspi/atspi_mapping.hpp"

#include <cmath>

namespace platform::linux_backend::atspi_mapping {

std::string_view roleName(AtspiRole role, Place place) {
    switch (role) {
        case ATSPI_ROLE_APPLICATION:
            return "AXApplication";
        case ATSPI_ROLE_FRAME:
        case ATSPI_ROLE_WINDOW:
        case ATSPI_ROLE_DIALOG:
        case ATSPI_ROLE_ALERT:
        case ATSPI_ROLE_FILE_CHOOSER:
            return "AXWindow";
        case ATSPI_ROLE_MENU_BAR:
            return "AXMenuBar";
        case ATSPI_ROLE_MENU:
            return place == Place::inMenuBar ? "AXMenuBarItem" : "AXMenuItem";
        case ATSPI_ROLE_MENU_ITEM:
        case ATSPI_ROLE_CHECK_MENU_ITEM:
        case ATSPI_ROLE_RADIO_MENU_ITEM:
        case ATSPI_ROLE_TEAROFF_MENU_ITEM:
            return "AXMenuItem";
        case ATSPI_ROLE_ENTRY:
        case ATSPI_ROLE_TEXT:
        case ATSPI_ROLE_PASSWORD_TEXT:
        case ATSPI_ROLE_EDITBAR:
            return "AXTextField";
        case ATSPI_ROLE_LABEL:
        case ATSPI_ROLE_STATIC:
        case ATSPI_ROLE_CAPTION:
            return "AXStaticText";
        case ATSPI_ROLE_PUSH_BUTTON:
            return "AXButton";
        case ATSPI_ROLE_CHECK_BOX:
        case ATSPI_ROLE_TOGGLE_BUTTON:
            return "AXCheckBox";
        case ATSPI_ROLE_RADIO_BUTTON:
            return "AXRadioButton";
        case ATSPI_ROLE_COMBO_BOX:
            return "AXPopUpButton";
        case ATSPI_ROLE_PANEL:
        case ATSPI_ROLE_FILLER:
        case ATSPI_ROLE_GROUPING:
        case ATSPI_ROLE_SECTION:
        case ATSPI_ROLE_TOOL_BAR:
            return "AXGroup";
        case ATSPI_ROLE_SCROLL_PANE:
            return "AXScrollArea";
        default:
            return "AXUnknown";
    }
}

bool opensSubmenu(AtspiRole role) {
    return role == ATSPI_ROLE_MENU;
}

bool carriesMark(AtspiRole role) {
    return role == ATSPI_ROLE_MENU_ITEM || role == ATSPI_ROLE_CHECK_MENU_ITEM ||
           role == ATSPI_ROLE_RADIO_MENU_ITEM || role == ATSPI_ROLE_MENU;
}

std::optional<std::uint32_t> keysym(std::uint16_t virtualKey) {
    // The ANSI layout's codes of the digits 0 to 9 (not in order), and Return.
    constexpr std::uint16_t digitCodes[10] = {29, 18, 19, 20, 21, 23, 22, 26, 28, 25};
    constexpr std::uint32_t keysymZero = 0x30;      // XK_0; XK_1 to XK_9 follow
    constexpr std::uint32_t keysymReturn = 0xff0d;  // XK_Return
    for (std::uint32_t digit = 0; digit < 10; ++digit) {
        if (digitCodes[digit] == virtualKey)
            return keysymZero + digit;
    }
    if (virtualKey == 36)
        return keysymReturn;
    return std::nullopt;
}

std::optional<int> pressAction(const std::vector<std::string>& names) {
    for (const std::string_view wanted : {"click", "press", "activate", "toggle"}) {
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (names[i] == wanted)
                return static_cast<int>(i);
        }
    }
    return std::nullopt;
}

int timeoutMilliseconds(float seconds) {
    // AT-SPI's own default when the value makes no sense.
    constexpr int fallback = 800;
    constexpr float longest = 3600.0f;
    if (!std::isfinite(seconds) || seconds <= 0)
        return fallback;
    return static_cast<int>(std::lround(std::fmax(0.001f, std::fmin(seconds, longest)) * 1000.0f));
}

}  // namespace platform::linux_backend::atspi_mapping
