#include "platform/linux/atspi/atspi_mapping.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "protools/key_codes.hpp"

namespace {

using namespace platform::linux_backend::atspi_mapping;

struct RoleCase {
    AtspiRole role;
    Place place;
    const char* expected;
};

// The roles the automation compares, and the places where one AT-SPI role means two things.
TEST(AtspiMapping, RolesAnswerWithTheNamesTheAutomationLooksFor) {
    const RoleCase cases[] = {
        {ATSPI_ROLE_ENTRY, Place::anywhere, "AXTextField"},
        {ATSPI_ROLE_TEXT, Place::anywhere, "AXTextField"},
        {ATSPI_ROLE_PASSWORD_TEXT, Place::anywhere, "AXTextField"},
        {ATSPI_ROLE_LABEL, Place::anywhere, "AXStaticText"},
        {ATSPI_ROLE_STATIC, Place::anywhere, "AXStaticText"},
        {ATSPI_ROLE_MENU, Place::inMenuBar, "AXMenuBarItem"},
        {ATSPI_ROLE_MENU, Place::anywhere, "AXMenuItem"},
        {ATSPI_ROLE_CHECK_MENU_ITEM, Place::anywhere, "AXMenuItem"},
        {ATSPI_ROLE_RADIO_MENU_ITEM, Place::anywhere, "AXMenuItem"},
        {ATSPI_ROLE_MENU_BAR, Place::anywhere, "AXMenuBar"},
        {ATSPI_ROLE_FRAME, Place::anywhere, "AXWindow"},
        {ATSPI_ROLE_PANEL, Place::anywhere, "AXGroup"},
        {ATSPI_ROLE_SLIDER, Place::anywhere, "AXUnknown"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(roleName(c.role, c.place), c.expected) << c.role;
}

// Only an entry with a submenu gets the menu AT-SPI leaves out; a menu bar does not.
TEST(AtspiMapping, OnlyMenusOpenSubmenus) {
    EXPECT_TRUE(opensSubmenu(ATSPI_ROLE_MENU));
    EXPECT_FALSE(opensSubmenu(ATSPI_ROLE_MENU_BAR));
    EXPECT_FALSE(opensSubmenu(ATSPI_ROLE_MENU_ITEM));
    EXPECT_FALSE(opensSubmenu(ATSPI_ROLE_POPUP_MENU));
}

TEST(AtspiMapping, MarksAreReadOnMenuEntriesOnly) {
    for (const auto role : {ATSPI_ROLE_MENU_ITEM, ATSPI_ROLE_CHECK_MENU_ITEM,
                            ATSPI_ROLE_RADIO_MENU_ITEM, ATSPI_ROLE_MENU})
        EXPECT_TRUE(carriesMark(role)) << role;
    for (const auto role : {ATSPI_ROLE_CHECK_BOX, ATSPI_ROLE_ENTRY, ATSPI_ROLE_MENU_BAR})
        EXPECT_FALSE(carriesMark(role)) << role;
}

// Every key the roll entry types reaches the window as the character it stands for.
TEST(AtspiMapping, TheTypedKeysBecomeTheirSymbols) {
    for (char digit = '0'; digit <= '9'; ++digit) {
        const auto code = protools::keyCodes::digit(digit);
        ASSERT_TRUE(code);
        EXPECT_EQ(keysym(*code), static_cast<std::uint32_t>(digit)) << digit;
    }
    EXPECT_EQ(keysym(protools::keyCodes::returnKey), 0xff0du);
    // Keys the automation never sends are not typed.
    EXPECT_FALSE(keysym(0));   // 'a' on the ANSI layout
    EXPECT_FALSE(keysym(53));  // Escape
}

TEST(AtspiMapping, PressPrefersClickThenPressThenActivateThenToggle) {
    const std::vector<std::pair<std::vector<std::string>, std::optional<int>>> cases = {
        {{"click"}, 0},
        {{"activate", "press"}, 1},
        {{"toggle", "activate"}, 1},
        {{"toggle"}, 0},
        {{"expand or contract", "click"}, 1},
        {{"expand or contract"}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const auto& [names, expected] : cases)
        EXPECT_EQ(pressAction(names), expected);
}

TEST(AtspiMapping, TimeoutsAreWholeMillisecondsAndNeverNonsense) {
    EXPECT_EQ(timeoutMilliseconds(1.5f), 1500);
    EXPECT_EQ(timeoutMilliseconds(0.0004f), 1);
    EXPECT_EQ(timeoutMilliseconds(1e9f), 3600000);
    // What cannot be a timeout leaves AT-SPI's own default.
    EXPECT_EQ(timeoutMilliseconds(0), 800);
    EXPECT_EQ(timeoutMilliseconds(-2), 800);
    EXPECT_EQ(timeoutMilliseconds(std::numeric_limits<float>::quiet_NaN()), 800);
    EXPECT_EQ(timeoutMilliseconds(std::numeric_limits<float>::infinity()), 800);
}

}  // namespace
