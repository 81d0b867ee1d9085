#include "protools/pro_tools_roll.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "protools/element_helpers.hpp"
#include "protools/pro_tools_lookup.hpp"
#include "support/model_accessibility.hpp"
#include "support/pro_tools_model.hpp"
#include "support/recording_sleeper.hpp"

namespace {

using namespace std::chrono_literals;
using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::IsEmpty;
using testing_support::element;
using testing_support::ModelAccessibility;
using testing_support::ModelElement;
using testing_support::ModelElementPtr;

constexpr const char* checkMarkGlyph = "\xe2\x9c\x93";

// --- minsecs -------------------------------------------------------------------------------

struct MinsecsCase {
    double seconds;
    std::string text;
};

class MinsecsTest : public testing::TestWithParam<MinsecsCase> {};

TEST_P(MinsecsTest, FormatsMinutesSecondsAndMilliseconds) {
    EXPECT_EQ(protools::ProToolsRoll::minsecs(GetParam().seconds), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MinsecsTest,
    testing::Values(MinsecsCase{2.5, "0:02.500"}, MinsecsCase{60, "1:00.000"},
                    MinsecsCase{0, "0:00.000"}, MinsecsCase{59.999, "0:59.999"},
                    MinsecsCase{61.5, "1:01.500"}, MinsecsCase{0.001, "0:00.001"},
                    // Halves of a millisecond go away from zero (both are exact in binary).
                    MinsecsCase{1.0625, "0:01.063"}, MinsecsCase{0.0625, "0:00.063"},
                    MinsecsCase{12.3456, "0:12.346"}, MinsecsCase{59.9999, "1:00.000"},
                    MinsecsCase{3600, "60:00.000"},
                    // Outside what the tablet may send: never a garbled text.
                    MinsecsCase{-2.5, "0:00.000"}, MinsecsCase{-0.0, "0:00.000"},
                    MinsecsCase{std::numeric_limits<double>::quiet_NaN(), "0:00.000"},
                    MinsecsCase{-std::numeric_limits<double>::infinity(), "0:00.000"},
                    MinsecsCase{std::numeric_limits<double>::infinity(), "16666666666:40.000"},
                    MinsecsCase{1e300, "16666666666:40.000"}));

// --- names ---------------------------------------------------------------------------------

struct NamesCase {
    const char* name;
    std::vector<std::pair<std::string, ModelElement::Value>> attributes;
    std::string expected;
};

class NamesTest : public testing::TestWithParam<NamesCase> {};

TEST_P(NamesTest, RunsTheLettersOfTheFourNameAttributesTogether) {
    ModelAccessibility ax;
    auto app = ax.addApplication("com.avid.ProTools", 42);
    auto labelled = element("labelled");
    for (const auto& [attribute, value] : GetParam().attributes)
        labelled->set(attribute, value);
    app->add(labelled);
    const auto children = protools::ProToolsMenu::children(ax, ax.applicationElement(42));
    ASSERT_EQ(children.size(), 1u);

    EXPECT_EQ(protools::ProToolsRoll::names(ax, children[0]), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NamesTest,
    testing::Values(
        NamesCase{"none", {}, ""}, NamesCase{"title_only", {{"AXTitle", "Pre-Roll"}}, "preroll"},
        NamesCase{"across_title_and_description",
                  {{"AXTitle", "Pre"}, {"AXDescription", "roll"}},
                  "preroll"},
        NamesCase{
            "in_order",
            {{"AXIdentifier", "d"}, {"AXHelp", "c"}, {"AXDescription", "b"}, {"AXTitle", "a"}},
            "abcd"},
        NamesCase{"across_help_and_identifier",
                  {{"AXHelp", "Set the pre"}, {"AXIdentifier", "roll_field_2"}},
                  "settheprerollfield"},
        NamesCase{
            "empty_text_kept_as_nothing",
            {{"AXTitle", ""}, {"AXDescription", "Post"}, {"AXHelp", ""}, {"AXIdentifier", "Roll"}},
            "postroll"},
        NamesCase{"non_text_values_left_out",
                  {{"AXTitle", true},
                   {"AXDescription", "Pre"},
                   {"AXHelp", std::vector<ModelElementPtr>{}},
                   {"AXIdentifier", "Roll"}},
                  "preroll"},
        NamesCase{
            "other_attributes_ignored", {{"AXValue", "preroll"}, {"AXRole", "AXTextField"}}, ""}),
    [](const auto& paramInfo) { return std::string(paramInfo.param.name); });

// --- field search ----------------------------------------------------------------------------

class FieldTest : public testing::Test {
  protected:
    FieldTest() { app->set("AXWindows", std::vector<ModelElementPtr>{window}); }

    static ModelElementPtr textField(const std::string& label, const std::string& title = "") {
        auto e = element(label)->role("AXTextField");
        return title.empty() ? e : e->title(title);
    }
    static ModelElementPtr staticText(const std::string& label, const std::string& title) {
        return element(label)->role("AXStaticText")->title(title);
    }
    static ModelElementPtr group(const std::string& label) {
        return element(label)->role("AXGroup");
    }
    // `levels` nested groups below `top`; returns the innermost.
    static ModelElementPtr chain(const ModelElementPtr& top, int levels) {
        auto inner = top;
        for (int i = 0; i < levels; ++i) {
            auto next = group("level " + std::to_string(i));
            inner->add(next);
            inner = next;
        }
        return inner;
    }

    // The label of what the search finds in the first window, or "none".
    std::string found(const std::string& name = "preroll") {
        const auto windows = protools::readElements(ax, ax.applicationElement(42), "AXWindows");
        const auto field = protools::ProToolsRoll::field(ax, name, windows.at(0), 0);
        return field ? ModelAccessibility::node(field)->label : "none";
    }

    ModelAccessibility ax;
    ModelElementPtr app = ax.addApplication("com.avid.ProTools", 42);
    ModelElementPtr window = element("window")->role("AXWindow")->title("Edit: Session");
};

TEST_F(FieldTest, ATextFieldCarryingTheNameIsTheField) {
    window->add({textField("other", "Tempo"), textField("pre", "Pre-roll amount")});
    EXPECT_EQ(found(), "pre");
}

TEST_F(FieldTest, TheNameIsFoundAcrossTheSeamOfTwoAttributes) {
    window->add(textField("pre", "Pre")->set("AXDescription", "Roll"));
    EXPECT_EQ(found(), "pre");
}

TEST_F(FieldTest, ASettableStaticTextIsTheField) {
    window->add({staticText("label", "Pre-Roll")->settable(), textField("next")});
    EXPECT_EQ(found(), "label");
}

TEST_F(FieldTest, AStaticTextThatIsNotSettableGivesWayToItsNextSibling) {
    window->add({textField("before"), staticText("label", "Pre-Roll"), textField("next")});
    EXPECT_EQ(found(), "next");
}

TEST_F(FieldTest, AFailedSettableQueryCountsAsNotSettable) {
    auto label = staticText("label", "Pre-Roll")->settable();
    label->settableQueryFails = true;
    window->add({label, textField("next")});
    EXPECT_EQ(found(), "next");
}

TEST_F(FieldTest, OnlyTheNextSiblingCountsNotThePrevious) {
    window->add({textField("before"), staticText("label", "Pre-Roll")});
    EXPECT_EQ(found(), "none");
}

TEST_F(FieldTest, TheNextSiblingMustBeATextField) {
    window->add({staticText("label", "Pre-Roll"), staticText("next", "0:00.000")->settable()});
    EXPECT_EQ(found(), "none");
}

TEST_F(FieldTest, ATextFieldUpToThreeLevelsInsideTheMatchIsUsedDepthFirst) {
    auto label = group("labelled group")->set("AXDescription", "Pre-roll");
    auto deep = chain(label, 2);
    deep->add(textField("third level"));
    label->add(textField("first level"));
    window->add(label);
    // The first child's subtree is searched whole before the second child.
    EXPECT_EQ(found(), "third level");
}

TEST_F(FieldTest, ATextFieldFourLevelsInsideTheMatchIsNotUsed) {
    auto label = group("labelled group")->set("AXDescription", "Pre-roll");
    chain(label, 3)->add(textField("fourth level"));
    window->add(label);
    EXPECT_EQ(found(), "none");
}

TEST_F(FieldTest, AnElementWithoutARoleIsNeitherKind) {
    auto unroled = element("unroled")->title("Pre-Roll");
    unroled->settable();
    auto wrongKind = element("wrong kind")->title("Pre-Roll")->set("AXRole", true);
    window->add({unroled, wrongKind});
    EXPECT_EQ(found(), "none");
}

TEST_F(FieldTest, TheWholeLevelIsSearchedBeforeGoingDown) {
    auto box = group("box");
    box->add(textField("deeper", "Pre-Roll"));
    window->add({box, textField("shallower", "Pre-Roll")});
    EXPECT_EQ(found(), "shallower");
}

TEST_F(FieldTest, EachChildsSubtreeIsSearchedBeforeTheNext) {
    chain(window, 3)->add(textField("first subtree, deep", "Pre-Roll"));
    window->add(group("second")->add(textField("second subtree, shallow", "Pre-Roll")));
    EXPECT_EQ(found(), "first subtree, deep");
}

TEST_F(FieldTest, TheNameIsAPlainSubstringOfTheNameText) {
    window->add({textField("post", "Post-Roll"), textField("enable", "Enable Pre-Roll Length")});
    EXPECT_EQ(found(), "enable");
    EXPECT_EQ(found("postroll"), "post");
    EXPECT_EQ(found("Preroll"), "none");
}

TEST_F(FieldTest, ReachesFourteenLevelsBelowTheWindowButNotFifteen) {
    chain(window, 13)->add(textField("level 14", "Pre-Roll"));
    chain(window, 14)->add(textField("level 15", "Post-Roll"));
    EXPECT_EQ(found("preroll"), "level 14");
    EXPECT_EQ(found("postroll"), "none");
}

TEST_F(FieldTest, UnreadableChildrenAreAnEmptyLevel) {
    auto box = group("box")->add(textField("hidden", "Pre-Roll"));
    box->failingReads.insert("AXChildren");
    window->add({box, group("open")->add(textField("visible", "Pre-Roll"))});
    EXPECT_EQ(found(), "visible");
}

// --- set -------------------------------------------------------------------------------------

class RollTest : public testing::Test {
  protected:
    void markMode(const std::string& key) {
        for (auto& [k, item] : pt.modes)
            item->mark(k == key ? checkMarkGlyph : "");
    }
    // The events of typing these key codes and Return into Pro Tools.
    std::vector<std::string> typed(const std::vector<int>& codes) const {
        std::vector<std::string> events;
        const auto pid = std::to_string(pt.processIdentifier);
        for (const int code : codes) {
            events.push_back("key " + pid + " down " + std::to_string(code));
            events.push_back("key " + pid + " up " + std::to_string(code));
        }
        events.push_back("key " + pid + " down 36");
        events.push_back("key " + pid + " up 36");
        return events;
    }
    std::vector<std::string> focusAndType(const std::string& label,
                                          const std::vector<int>& codes) const {
        std::vector<std::string> events{"focus " + label, "press " + label, "sleep 120ms"};
        for (auto& e : typed(codes))
            events.push_back(e);
        return events;
    }
    // Why the entry failed; a success is a mismatch the test reports, not a failure to read.
    static std::string reasonOf(const platform::Result<void>& result) {
        return result.ok() ? std::string("(it succeeded)") : result.fail().reason;
    }
    platform::Result<void> set(double seconds, const std::string& name = "preroll") {
        return protools::ProToolsRoll::set(ax, sleeper, name, seconds);
    }

    ModelAccessibility ax;
    testing_support::RecordingSleeper sleeper{ax};
    testing_support::ProToolsModel pt = testing_support::addProTools(ax);
};

TEST_F(RollTest, WritesTheValueDirectlyWhenItIsSettable) {
    markMode("minsecs");

    ASSERT_TRUE(set(2.5).ok());

    EXPECT_THAT(ax.events, ElementsAre("set pre-roll field AXValue=0:02.500"));
    EXPECT_EQ(pt.preRoll->text("AXValue"), "0:02.500");
    EXPECT_EQ(pt.postRoll->text("AXValue"), "0:00.000");
}

TEST_F(RollTest, PostRollGoesToItsOwnField) {
    markMode("minsecs");

    ASSERT_TRUE(set(1, "postroll").ok());

    EXPECT_THAT(ax.events, ElementsAre("set post-roll field AXValue=0:01.000"));
}

struct TypedCase {
    double seconds;
    std::vector<int> codes;
};

class TypedEntryTest : public RollTest, public testing::WithParamInterface<TypedCase> {};

TEST_P(TypedEntryTest, FocusesPressesWaitsAndTypesTheDigitsAndReturn) {
    markMode("minsecs");
    pt.preRoll->settable(false);

    ASSERT_TRUE(set(GetParam().seconds).ok());

    EXPECT_THAT(ax.events, ElementsAreArray(focusAndType("pre-roll field", GetParam().codes)));
    EXPECT_THAT(sleeper.waits, ElementsAre(120ms));
}

// Every digit's key code appears: 0=29 1=18 2=19 3=20 4=21 5=23 6=22 7=26 8=28 9=25.
INSTANTIATE_TEST_SUITE_P(Cases, TypedEntryTest,
                         testing::Values(TypedCase{2.5, {29, 29, 19, 23, 29, 29}},     // 0:02.500
                                         TypedCase{60, {18, 29, 29, 29, 29, 29}},      // 1:00.000
                                         TypedCase{0, {29, 29, 29, 29, 29, 29}},       // 0:00.000
                                         TypedCase{17.7, {29, 18, 26, 26, 29, 29}},    // 0:17.700
                                         TypedCase{34.568, {29, 20, 21, 23, 22, 28}},  // 0:34.568
                                         TypedCase{59.9, {29, 23, 25, 25, 29, 29}},    // 0:59.900
                                         TypedCase{1234.5678,
                                                   {19, 29, 20, 21, 23, 22, 28}}));  // 20:34.568

TEST_F(RollTest, FallsBackToTypingWhenTheSettableQueryFails) {
    markMode("minsecs");
    pt.preRoll->settableQueryFails = true;

    ASSERT_TRUE(set(2.5).ok());

    EXPECT_THAT(ax.events,
                ElementsAreArray(focusAndType("pre-roll field", {29, 29, 19, 23, 29, 29})));
}

// The write fails, and so does the focus: a key typed now would land wherever the focus is.
TEST_F(RollTest, AFieldThatTakesNeitherWriteNorFocusGetsNoKeys) {
    markMode("minsecs");
    pt.preRoll->writesFail = true;

    EXPECT_EQ(reasonOf(set(2.5)), "field");

    EXPECT_THAT(ax.events,
                ElementsAre("set pre-roll field AXValue=0:02.500 failed",
                            "focus pre-roll field failed", "press pre-roll field", "sleep 120ms"));
}

// The typing stops at the first key for which the field no longer has the focus (a dialog
// opened, the user clicked elsewhere), and the counter still goes back.
TEST_F(RollTest, AFocusChangeMidRollStopsTheTyping) {
    markMode("timecode");
    pt.preRoll->settable(false);
    const auto lostAfter = [this](std::size_t keys) {
        ax.onKey = [this, keys, count = std::size_t{0}](std::uint16_t, bool down) mutable {
            if (!down && ++count == keys)
                pt.preRoll->set("AXFocused", false);
        };
    };
    for (const std::size_t keys : {1u, 3u, 6u}) {
        SCOPED_TRACE(keys);
        ax.events.clear();
        pt.preRoll->set("AXFocused", false);
        lostAfter(keys);

        EXPECT_EQ(reasonOf(set(2.5)), "field");

        const std::vector<int> codes{29, 29, 19, 23, 29, 29};
        std::vector<std::string> expected{"press Min:Secs", "sleep 250ms", "focus pre-roll field",
                                          "press pre-roll field", "sleep 120ms"};
        const auto pid = std::to_string(pt.processIdentifier);
        for (std::size_t i = 0; i < keys; ++i) {
            expected.push_back("key " + pid + " down " + std::to_string(codes[i]));
            expected.push_back("key " + pid + " up " + std::to_string(codes[i]));
        }
        expected.push_back("sleep 150ms");
        expected.push_back("press Timecode");
        EXPECT_THAT(ax.events, ElementsAreArray(expected));
        EXPECT_EQ(pt.markedMode(), "timecode");
    }
}

// Unreadable focus counts as focus elsewhere.
TEST_F(RollTest, AFieldWhoseFocusCannotBeReadGetsNoKeys) {
    markMode("minsecs");
    pt.preRoll->settable(false);
    pt.preRoll->failingReads.insert("AXFocused");

    EXPECT_EQ(reasonOf(set(2.5)), "field");

    EXPECT_THAT(ax.events,
                ElementsAre("focus pre-roll field", "press pre-roll field", "sleep 120ms"));
}

TEST_F(RollTest, KeyEventsThatCannotBeMadeAreSkipped) {
    markMode("minsecs");
    pt.preRoll->settable(false);
    ax.failingKeyCodes = {29};

    ASSERT_TRUE(set(2.5).ok());

    EXPECT_THAT(ax.events, ElementsAreArray(focusAndType("pre-roll field", {19, 23})));
}

TEST_F(RollTest, KeysAreStillTypedWithoutAnEventSource) {
    markMode("minsecs");
    pt.preRoll->settable(false);
    ax.eventSourceFails = true;

    ASSERT_TRUE(set(60).ok());

    EXPECT_THAT(ax.events,
                ElementsAreArray(focusAndType("pre-roll field", {18, 29, 29, 29, 29, 29})));
}

TEST_F(RollTest, SwitchesToMinutesAndSecondsAndBack) {
    markMode("bars");

    ASSERT_TRUE(set(2.5).ok());

    EXPECT_THAT(ax.events,
                ElementsAre("press Min:Secs", "sleep 250ms", "set pre-roll field AXValue=0:02.500",
                            "sleep 150ms", "press Bars|Beats"));
    EXPECT_EQ(pt.markedMode(), "bars");
}

TEST_F(RollTest, TypedEntryHappensWhileTheCounterShowsMinutesAndSeconds) {
    markMode("timecode");
    pt.preRoll->settable(false);

    ASSERT_TRUE(set(2.5).ok());

    std::vector<std::string> expected{"press Min:Secs", "sleep 250ms"};
    for (auto& e : focusAndType("pre-roll field", {29, 29, 19, 23, 29, 29}))
        expected.push_back(e);
    expected.push_back("sleep 150ms");
    expected.push_back("press Timecode");
    EXPECT_THAT(ax.events, ElementsAreArray(expected));
    EXPECT_THAT(sleeper.waits, ElementsAre(250ms, 120ms, 150ms));
    EXPECT_EQ(pt.markedMode(), "timecode");
}

TEST_F(RollTest, AnUnreadableModeIsSwitchedButNotRestored) {
    markMode("");  // no mode marked

    ASSERT_TRUE(set(2.5).ok());

    EXPECT_THAT(ax.events, ElementsAre("press Min:Secs", "sleep 250ms",
                                       "set pre-roll field AXValue=0:02.500"));
    EXPECT_EQ(pt.markedMode(), "minsecs");
}

TEST_F(RollTest, WithoutAMainCounterTheSwitchIsTriedAndTheEntryStillMade) {
    pt.mainCounter->title("Counter");

    ASSERT_TRUE(set(2.5).ok());

    EXPECT_THAT(ax.events, ElementsAre("sleep 250ms", "set pre-roll field AXValue=0:02.500"));
}

TEST_F(RollTest, WithoutAFieldNothingIsTouched) {
    pt.editWindow->set("AXChildren", std::vector<ModelElementPtr>{});

    const auto result = set(2.5);

    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.fail().reason, "field");
    EXPECT_THAT(ax.events, IsEmpty());
    EXPECT_EQ(pt.markedMode(), "bars");
}

TEST_F(RollTest, WindowsAreSearchedInOrder) {
    markMode("minsecs");
    auto empty = element("empty window")->role("AXWindow");
    auto second =
        element("second window")
            ->role("AXWindow")
            ->add(element("second field")->role("AXTextField")->title("Pre-Roll")->settable());
    pt.application->set("AXWindows", std::vector<ModelElementPtr>{empty, pt.editWindow, second});

    ASSERT_TRUE(set(1).ok());
    EXPECT_THAT(ax.events, ElementsAre("set pre-roll field AXValue=0:01.000"));

    ax.events.clear();
    pt.application->set("AXWindows", std::vector<ModelElementPtr>{empty, second, pt.editWindow});
    ASSERT_TRUE(set(1).ok());
    EXPECT_THAT(ax.events, ElementsAre("set second field AXValue=0:01.000"));
}

TEST_F(RollTest, NoWindowsMeansNoField) {
    for (const ModelElement::Value& windows :
         {ModelElement::Value{}, ModelElement::Value{"Edit"}, ModelElement::Value{pt.editWindow}}) {
        pt.application->set("AXWindows", windows);
        EXPECT_EQ(reasonOf(set(2.5)), "field");
    }
    EXPECT_THAT(ax.events, IsEmpty());
}

TEST_F(RollTest, FailsWithoutPermissionAfterPromptingAndTouchesNothing) {
    ax.trusted = false;

    EXPECT_EQ(reasonOf(set(2.5)), "accessibility");

    EXPECT_EQ(ax.prompts, 1);
    EXPECT_THAT(ax.events, ElementsAre("prompt"));
    EXPECT_THAT(ax.reads, IsEmpty());
    EXPECT_EQ(pt.preRoll->text("AXValue"), "0:00.000");
}

TEST_F(RollTest, FailsWithoutProTools) {
    ax.removeApplication(pt.processIdentifier);
    ax.addApplication("com.avid.MediaComposer", 7);

    EXPECT_EQ(reasonOf(set(2.5)), "protools");
    EXPECT_THAT(ax.events, IsEmpty());
}

TEST_F(RollTest, TypesIntoTheFirstProToolsProcess) {
    ModelAccessibility two;
    testing_support::RecordingSleeper twoSleeper{two};
    auto first = testing_support::addProTools(two, 11);
    testing_support::addProTools(two, 12, "com.avid.ProTools.beta");
    first.modes["bars"]->mark("");
    first.modes["minsecs"]->mark(checkMarkGlyph);
    first.preRoll->settable(false);

    ASSERT_TRUE(protools::ProToolsRoll::set(two, twoSleeper, "preroll", 0).ok());

    EXPECT_THAT(two.events, testing::Contains("key 11 down 36"));
    EXPECT_THAT(two.events, testing::Not(testing::Contains(testing::HasSubstr("key 12"))));
}

TEST_F(RollTest, UsesTheFirstProToolsEvenWhenItHasNoField) {
    ModelAccessibility two;
    testing_support::RecordingSleeper twoSleeper{two};
    auto first = testing_support::addProTools(two, 11);
    testing_support::addProTools(two, 12);
    first.application->attributes.erase("AXWindows");

    EXPECT_EQ(reasonOf(protools::ProToolsRoll::set(two, twoSleeper, "preroll", 1)), "field");
    EXPECT_THAT(two.events, IsEmpty());
}

TEST_F(RollTest, HungProToolsFailsWithFieldAfterTheTimeout) {
    pt.application->delay = 1h;

    EXPECT_EQ(reasonOf(set(2.5)), "field");
    EXPECT_EQ(ax.elapsed, 1500ms);
    EXPECT_THAT(ax.events, IsEmpty());
}

TEST_F(RollTest, ASlowWindowIsPassedOverForTheNext) {
    markMode("minsecs");
    auto slow =
        element("slow window")
            ->add(element("slow field")->role("AXTextField")->title("Pre-Roll")->settable());
    slow->delay = 2s;
    pt.application->set("AXWindows", std::vector<ModelElementPtr>{slow, pt.editWindow});

    ASSERT_TRUE(set(2.5).ok());
    EXPECT_THAT(ax.events, ElementsAre("set pre-roll field AXValue=0:02.500"));
}

}  // namespace
