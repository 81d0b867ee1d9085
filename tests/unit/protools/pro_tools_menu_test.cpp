#include "protools/pro_tools_menu.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "support/model_accessibility.hpp"
#include "support/pro_tools_model.hpp"

namespace {

using namespace std::chrono_literals;
using testing::ElementsAre;
using testing::IsEmpty;
using testing_support::element;
using testing_support::ModelAccessibility;
using testing_support::ModelElementPtr;

class ToggleTest : public testing::Test {
  protected:
    static ModelElementPtr entry(const std::string& label, const std::string& title) {
        return element(label)->role("AXMenuItem")->title(title);
    }
    ModelElementPtr menu(const std::string& title, std::vector<ModelElementPtr> entries) {
        auto item = element(title)->title(title)->add(element(title + " menu")->add(entries));
        pt.menuBar->add(item);
        return item;
    }

    ModelAccessibility ax;
    testing_support::ProToolsModel pt = testing_support::addProTools(ax);
};

struct MenuMarkCase {
    const char* name;
    std::string mark;
    bool unreadable;
    bool expected;
};

class ToggleMarkTest : public ToggleTest, public testing::WithParamInterface<MenuMarkCase> {};

// The answer comes from the mark read before the press; the mark is not read again.
TEST_P(ToggleMarkTest, ReportsTheStateThePressProduces) {
    pt.loopRecord->mark(GetParam().mark);
    if (GetParam().unreadable)
        pt.loopRecord->failingReads.insert("AXMenuItemMarkChar");

    const auto result = protools::ProToolsMenu::toggle(ax, "looprecord");

    ASSERT_TRUE(result.ok());
    EXPECT_EQ(result.value(), GetParam().expected);
    EXPECT_THAT(ax.events, ElementsAre("press Loop Record"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ToggleMarkTest,
    testing::Values(MenuMarkCase{"unmarked_turns_on", "", false, true},
                    MenuMarkCase{"marked_turns_off", "\xe2\x9c\x93", false, false},
                    MenuMarkCase{"any_mark_counts", "-", false, false},
                    MenuMarkCase{"unreadable_counts_as_unmarked", "\xe2\x9c\x93", true, true}),
    [](const auto& paramInfo) { return std::string(paramInfo.param.name); });

// A refused press changed nothing: reporting the state from the mark would tell the tablet
// Loop Record flipped when it did not.
TEST_F(ToggleTest, AFailedPressFailsWithMenu) {
    for (const std::string mark : {"", "\xe2\x9c\x93"}) {
        pt.loopRecord->mark(mark);
        pt.loopRecord->actionsFail = true;
        ax.events.clear();

        const auto result = protools::ProToolsMenu::toggle(ax, "looprecord");

        ASSERT_FALSE(result.ok()) << mark;
        EXPECT_EQ(result.fail().reason, "menu");
        EXPECT_EQ(pt.loopRecord->text("AXMenuItemMarkChar"), mark);
        EXPECT_THAT(ax.events, ElementsAre("press Loop Record failed"));
    }
}

TEST_F(ToggleTest, AnAcceptedPressIsNotCheckedByReadingTheMarkAgain) {
    pt.loopRecord->onPress = nullptr;  // Pro Tools takes the press but shows no mark yet
    ax.reads.clear();
    const auto result = protools::ProToolsMenu::toggle(ax, "looprecord");
    ASSERT_TRUE(result.ok());
    EXPECT_TRUE(result.value());
    EXPECT_EQ(std::count(ax.reads.begin(), ax.reads.end(), "Loop Record AXMenuItemMarkChar"), 1);
    EXPECT_EQ(ax.elapsed, 0ms) << "no wait after the press";
}

TEST_F(ToggleTest, TogglesBackAndForth) {
    EXPECT_TRUE(protools::ProToolsMenu::toggle(ax, "looprecord").value());
    EXPECT_FALSE(protools::ProToolsMenu::toggle(ax, "looprecord").value());
    EXPECT_TRUE(protools::ProToolsMenu::toggle(ax, "looprecord").value());
}

TEST_F(ToggleTest, MatchesTheNormalisedTitle) {
    pt.loopRecord->title("Loop  Record...");
    EXPECT_TRUE(protools::ProToolsMenu::toggle(ax, "looprecord").ok());
    EXPECT_THAT(ax.events, ElementsAre("press Loop Record"));
}

TEST_F(ToggleTest, PressesOnlyTheFirstMatchInWalkOrder) {
    // Same normalised title earlier in the same menu and again in a later menu.
    auto earlier = entry("earlier", "LOOP RECORD");
    auto options = pt.menuBar->children().back()->children()[0];
    auto entries = options->children();
    entries.insert(entries.begin(), earlier);
    options->set("AXChildren", entries);
    menu("Window", {entry("later", "Loop Record")});

    EXPECT_TRUE(protools::ProToolsMenu::toggle(ax, "looprecord").ok());
    EXPECT_THAT(ax.events, ElementsAre("press earlier"));
}

TEST_F(ToggleTest, AnEarlierMenuBarItemWins) {
    auto first = entry("in File", "Loop Record");
    pt.menuBar->children()[1]->children()[0]->add(first);

    EXPECT_TRUE(protools::ProToolsMenu::toggle(ax, "looprecord").ok());
    EXPECT_THAT(ax.events, ElementsAre("press in File"));
}

struct MissCase {
    const char* name;
    std::string title;
};

class ToggleMissTest : public ToggleTest, public testing::WithParamInterface<MissCase> {};

// The argument is compared as it is: it must already be normalised.
TEST_P(ToggleMissTest, FailsWithMenuAfterAFullWalkAndPressesNothing) {
    const auto result = protools::ProToolsMenu::toggle(ax, GetParam().title);

    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.fail().reason, "menu");
    EXPECT_THAT(ax.events, IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Cases, ToggleMissTest,
                         testing::Values(MissCase{"capitals_and_space", "Loop Record"},
                                         MissCase{"capitals", "LoopRecord"},
                                         MissCase{"trailing_dots", "looprecord..."},
                                         MissCase{"absent_entry", "punchrecord"},
                                         MissCase{"bar_item_title_is_not_an_entry", "options"},
                                         MissCase{"menu_title_is_not_an_entry", "optionsmenu"},
                                         MissCase{"single_letter", "l"}),
                         [](const auto& paramInfo) { return std::string(paramInfo.param.name); });

TEST_F(ToggleTest, DoesNotLookIntoSubmenusOfMenuEntries) {
    pt.loopRecord->title("Record Modes");
    pt.loopRecord->add(element("Record Modes submenu")->add(entry("deep", "Loop Record")));

    EXPECT_EQ(protools::ProToolsMenu::toggle(ax, "looprecord").fail().reason, "menu");
    EXPECT_THAT(ax.events, IsEmpty());
}

TEST_F(ToggleTest, FailureReasons) {
    ax.trusted = false;
    EXPECT_EQ(protools::ProToolsMenu::toggle(ax, "looprecord").fail().reason, "accessibility");
    EXPECT_THAT(ax.events, ElementsAre("prompt"));  // asked, and Pro Tools left alone
    EXPECT_THAT(ax.reads, IsEmpty());
    ax.events.clear();

    ax.trusted = true;
    pt.application->attributes.erase("AXMenuBar");
    EXPECT_EQ(protools::ProToolsMenu::toggle(ax, "looprecord").fail().reason, "menu");

    ax.removeApplication(pt.processIdentifier);
    EXPECT_EQ(protools::ProToolsMenu::toggle(ax, "looprecord").fail().reason, "protools");
    EXPECT_THAT(ax.events, IsEmpty());
}

TEST_F(ToggleTest, UsesTheFirstProToolsEvenWhenItLacksTheEntry) {
    ModelAccessibility two;
    auto first = testing_support::addProTools(two, 1);
    auto second = testing_support::addProTools(two, 2);
    first.loopRecord->title("Something Else");

    EXPECT_EQ(protools::ProToolsMenu::toggle(two, "looprecord").fail().reason, "menu");
    EXPECT_THAT(two.events, IsEmpty());
    EXPECT_EQ(second.loopRecord->text("AXMenuItemMarkChar"), "");
    for (const auto& read : two.reads)
        EXPECT_EQ(read.find("com.avid.ProTools 2"), std::string::npos) << read;
}

TEST_F(ToggleTest, HungProToolsFailsWithMenuAfterTheTimeout) {
    pt.application->delay = 24h;

    EXPECT_EQ(protools::ProToolsMenu::toggle(ax, "looprecord").fail().reason, "menu");
    EXPECT_EQ(ax.elapsed, 1500ms);
    EXPECT_THAT(ax.events, IsEmpty());
}

TEST_F(ToggleTest, ASlowEntryIsPassedOverAndTheWalkGoesOn) {
    // A menu entry that never answers before Loop Record: its title read times out.
    auto view = pt.menuBar->children()[2]->children()[0];
    view->children()[0]->delay = 10s;

    EXPECT_TRUE(protools::ProToolsMenu::toggle(ax, "looprecord").value());
    EXPECT_THAT(ax.events, ElementsAre("press Loop Record"));
    EXPECT_EQ(ax.elapsed, 1500ms);
}

}  // namespace
