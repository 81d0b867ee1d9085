#include "platform/linux/linux_accessibility.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "protools/pro_tools_counter.hpp"
#include "protools/pro_tools_menu.hpp"
#include "protools/pro_tools_roll.hpp"
#include "support/model_accessibility.hpp"
#include "support/recording_sleeper.hpp"

namespace {

// On Linux there is no permission to grant and no Pro Tools to find: every command says so.
TEST(LinuxAccessibilityTest, CommandsFailWithProToolsWithoutWaitingOrTyping) {
    platform::linux_backend::LinuxAccessibility ax;
    testing_support::ModelAccessibility clock;
    testing_support::RecordingSleeper sleeper{clock};

    EXPECT_TRUE(ax.isProcessTrusted());
    EXPECT_TRUE(ax.isProcessTrustedWithPrompt());
    EXPECT_EQ(protools::ProToolsCounter::current(ax).fail().reason, "protools");
    EXPECT_EQ(protools::ProToolsCounter::set(ax, "bars").fail().reason, "protools");
    EXPECT_EQ(protools::ProToolsMenu::toggle(ax, "looprecord").fail().reason, "protools");
    EXPECT_EQ(protools::ProToolsRoll::set(ax, sleeper, "preroll", 2.5).fail().reason, "protools");
    EXPECT_THAT(sleeper.waits, testing::IsEmpty());
}

TEST(LinuxAccessibilityTest, ElementsAnswerNothing) {
    platform::linux_backend::LinuxAccessibility ax;
    const auto app = ax.applicationElement(1);

    EXPECT_TRUE(ax.runningApplications().empty());
    EXPECT_TRUE(std::holds_alternative<std::monostate>(ax.attributeValue(app, "AXMenuBar")));
    EXPECT_EQ(ax.isAttributeSettable(app, "AXValue"), (platform::AxSettable{false, false}));
    EXPECT_FALSE(ax.setAttributeValue(app, "AXValue", std::string("0:01.000")));
    EXPECT_FALSE(ax.createKeyboardEvent(ax.createEventSource(), 36, true));
}

}  // namespace
