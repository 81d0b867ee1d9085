#include <gtest/gtest.h>

#include "platform/linux/desktop/menu_label.hpp"
#include "platform/linux/desktop/status_notifier_bar.hpp"

namespace {

using platform::linux_backend::menuLabel;
using platform::linux_backend::statusIconName;

TEST(StatusIconName, TheTitlesCircleChoosesTheIcon) {
    EXPECT_EQ(statusIconName("QX ○"), "velmora-waiting");
    EXPECT_EQ(statusIconName("QX ●"), "velmora-connected");
    EXPECT_EQ(statusIconName(""), "velmora-waiting");
}

TEST(MenuText, UnderscoresStayUnderscoresAndControlsAreShown) {
    struct Case {
        std::string text;
        std::string label;
    };
    const std::vector<Case> cases{
        {"Waiting for the iPad app…", "Waiting for the iPad app…"},
        {"iPad connected: Zoë_s iPad", "iPad connected: Zoë__s iPad"},
        {"__", "____"},
        {"iPad connected: a\x1b[2Jb\n", "iPad connected: a\\x1b[2Jb\\n"},
        {std::string("bad \xff byte"), "bad \\xff byte"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(menuLabel(c.text), c.label) << c.text;
    }
}

}  // namespace
