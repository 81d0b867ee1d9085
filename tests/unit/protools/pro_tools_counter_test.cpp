#include "protools/pro_tools_counter.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/model_accessibility.hpp"

namespace {

using namespace std::chrono_literals;
using testing::ElementsAre;
using testing::IsEmpty;
using testing_support::element;
using testing_support::ModelAccessibility;
using testing_support::ModelElementPtr;

constexpr const char* checkMark = "\xe2\x9c\x93";

// A Pro Tools whose menus the test lays out.
class CounterTest : public testing::Test {
  protected:
    CounterTest() { app->set("AXMenuBar", bar); }

    static ModelElementPtr entry(const std::string& title) {
        return element(title)->role("AXMenuItem")->title(title);
    }
    // A menu-bar item with its menu of entries.
    ModelElementPtr menu(const std::string& title, std::vector<ModelElementPtr> entries) {
        auto item = element(title)->title(title)->add(element(title + " menu")->add(entries));
        bar->add(item);
        return item;
    }
    // A "Main Counter"-like entry whose submenu holds entries with these titles.
    static ModelElementPtr counterEntry(const std::vector<std::string>& titles,
                                        const std::string& title = "Main Counter") {
        auto submenu = element(title + " submenu");
        for (const auto& t : titles)
            submenu->add(entry(t));
        return entry(title)->add(submenu);
    }
    static ModelElementPtr mode(const ModelElementPtr& counter, std::size_t i) {
        return counter->children()[0]->children()[i];
    }

    std::vector<std::string> keysAndLabels(
        const platform::Result<std::vector<protools::ProToolsCounter::ModePair>>& pairs) {
        std::vector<std::string> out;
        for (const auto& pair : pairs.value())
            out.push_back(pair.key + "=" + ModelAccessibility::node(pair.item)->label);
        return out;
    }

    ModelAccessibility ax;
    ModelElementPtr app = ax.addApplication("com.avid.ProTools", 42);
    ModelElementPtr bar = element("menu bar");
};

TEST(CounterKeysTest, AreTheTabletsFiveWordsInOrder) {
    EXPECT_THAT(protools::ProToolsCounter::keys,
                ElementsAre("bars", "minsecs", "timecode", "feet", "samples"));
}

struct ClassifyCase {
    const char* name;
    std::vector<std::string> titles;
    std::vector<std::string> keys;  // empty: no pair, so "menu"
};

class ClassifyTest : public CounterTest, public testing::WithParamInterface<ClassifyCase> {};

TEST_P(ClassifyTest, ClassifiesSubmenuEntriesInSubmenuOrder) {
    menu("View", {counterEntry(GetParam().titles)});

    const auto pairs = protools::ProToolsCounter::items(ax);

    if (GetParam().keys.empty()) {
        ASSERT_FALSE(pairs.ok());
        EXPECT_EQ(pairs.fail().reason, "menu");
        return;
    }
    ASSERT_TRUE(pairs.ok());
    std::vector<std::string> keys;
    for (const auto& pair : pairs.value())
        keys.push_back(pair.key);
    EXPECT_EQ(keys, GetParam().keys);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ClassifyTest,
    testing::Values(
        ClassifyCase{"pro_tools_titles",
                     {"Bars|Beats", "Min:Secs", "Timecode", "Feet+Frames", "Samples"},
                     {"bars", "minsecs", "timecode", "feet", "samples"}},
        ClassifyCase{"submenu_order_not_key_order", {"Samples", "Bars"}, {"samples", "bars"}},
        ClassifyCase{
            "timecode_2_is_timecode_again", {"Timecode", "Timecode 2"}, {"timecode", "timecode"}},
        ClassifyCase{"timecode_frames_left_out", {"Timecode (frames)", "Feet+Frames"}, {"feet"}},
        ClassifyCase{"only_timecode_frames", {"Timecode (frames)"}, {}},
        ClassifyCase{"anything_starting_min_without_accent",
                     {"Minutes", "MIN", "Mínimo"},
                     {"minsecs", "minsecs"}},
        ClassifyCase{"prefix_after_normalising",
                     {"  Bars | Beats", "Feet & Frames", "Samples!"},
                     {"bars", "feet", "samples"}},
        ClassifyCase{"near_misses_left_out", {"Beats|Bars", "Sample", "Timecodes", "Fee"}, {}},
        ClassifyCase{"spaces_vanish_before_comparing", {"Time code 1"}, {"timecode"}},
        ClassifyCase{"untitled_entries_left_out", {"", "Separator", "Bars"}, {"bars"}}),
    [](const auto& paramInfo) { return std::string(paramInfo.param.name); });

TEST_F(CounterTest, FindsMainCounterInAnyMenuAndKeepsTheItems) {
    menu("File", {entry("New Session...")});
    auto counter = counterEntry({"Bars|Beats", "Min:Secs"}, "Main  Counter:");
    menu("View", {entry("Rulers"), counter});

    const auto pairs = protools::ProToolsCounter::items(ax);

    ASSERT_TRUE(pairs.ok());
    EXPECT_THAT(keysAndLabels(pairs), ElementsAre("bars=Bars|Beats", "minsecs=Min:Secs"));
}

TEST_F(CounterTest, CollectsTheEntriesOfEverySubmenuOfTheEntry) {
    auto counter = counterEntry({"Bars|Beats"});
    counter->add(element("second submenu")->add({entry("Samples"), entry("Min:Secs")}));
    menu("View", {counter});

    EXPECT_THAT(keysAndLabels(protools::ProToolsCounter::items(ax)),
                ElementsAre("bars=Bars|Beats", "samples=Samples", "minsecs=Min:Secs"));
}

TEST_F(CounterTest, SkipsAMainCounterWithoutModesForALaterOne) {
    auto empty = counterEntry({"Show", "Hide"});
    auto later = counterEntry({"Timecode"});
    menu("View", {empty});
    menu("Window", {entry("Mix"), later});

    const auto pairs = protools::ProToolsCounter::items(ax);

    ASSERT_TRUE(pairs.ok());
    ASSERT_EQ(pairs.value().size(), 1u);
    EXPECT_EQ(ModelAccessibility::node(pairs.value()[0].item), mode(later, 0).get());
}

TEST_F(CounterTest, UsesOnlyTheFirstMainCounterThatHasModes) {
    auto first = counterEntry({"Samples"});
    menu("View", {first, counterEntry({"Bars|Beats"})});

    EXPECT_THAT(keysAndLabels(protools::ProToolsCounter::items(ax)),
                ElementsAre("samples=Samples"));
}

TEST_F(CounterTest, DoesNotLookBelowTheThirdLevel) {
    // Bar item > menu > "Display" entry > its submenu > Main Counter: one level too deep.
    auto display = entry("Display")->add(element("Display submenu")->add(counterEntry({"Bars"})));
    menu("View", {display});

    const auto pairs = protools::ProToolsCounter::items(ax);

    ASSERT_FALSE(pairs.ok());
    EXPECT_EQ(pairs.fail().reason, "menu");
}

TEST_F(CounterTest, WalksPastMenusWithoutChildrenOrUnreadableTitles) {
    bar->add(element("no menu")->title("Apple"));
    auto unreadable = counterEntry({"Feet"});
    unreadable->failingReads.insert("AXTitle");
    menu("Edit", {unreadable});
    menu("View", {counterEntry({"Samples"})});

    EXPECT_THAT(keysAndLabels(protools::ProToolsCounter::items(ax)),
                ElementsAre("samples=Samples"));
}

TEST_F(CounterTest, FailsWithMenuWithoutAMenuBar) {
    app->attributes.erase("AXMenuBar");
    EXPECT_EQ(protools::ProToolsCounter::items(ax).fail().reason, "menu");
    app->set("AXMenuBar", "menu bar");  // a value of another kind
    EXPECT_EQ(protools::ProToolsCounter::items(ax).fail().reason, "menu");
    app->set("AXMenuBar", bar);
    app->failingReads.insert("AXMenuBar");
    EXPECT_EQ(protools::ProToolsCounter::items(ax).fail().reason, "menu");
}

TEST_F(CounterTest, ItemsFailBeforeAskingProTools) {
    menu("View", {counterEntry({"Bars"})});

    ax.trusted = false;
    EXPECT_EQ(protools::ProToolsCounter::items(ax).fail().reason, "accessibility");
    EXPECT_EQ(protools::ProToolsCounter::current(ax).fail().reason, "accessibility");
    EXPECT_EQ(ax.prompts, 0);  // reading never prompts

    ax.trusted = true;
    ax.removeApplication(42);
    EXPECT_EQ(protools::ProToolsCounter::items(ax).fail().reason, "protools");
    EXPECT_EQ(protools::ProToolsCounter::current(ax).fail().reason, "protools");
    EXPECT_EQ(protools::ProToolsCounter::set(ax, "bars").fail().reason, "protools");
}

struct CounterMarkCase {
    const char* name;
    std::vector<std::string> titles;
    // Per entry: the mark, or nothing for no mark; "!" makes the read fail, "true" gives a
    // boolean instead of text.
    std::vector<std::string> marks;
    std::string current;  // empty: fails with "menu"
};

class MarkTest : public CounterTest, public testing::WithParamInterface<CounterMarkCase> {};

TEST_P(MarkTest, CurrentIsTheFirstMarkedMode) {
    auto counter = counterEntry(GetParam().titles);
    for (std::size_t i = 0; i < GetParam().marks.size(); ++i) {
        const auto& m = GetParam().marks[i];
        auto item = mode(counter, i);
        if (m == "!") {
            item->mark(checkMark);
            item->failingReads.insert("AXMenuItemMarkChar");
        } else if (m == "true") {
            item->set("AXMenuItemMarkChar", true);
        } else {
            item->mark(m);
        }
    }
    menu("View", {counter});

    const auto current = protools::ProToolsCounter::current(ax);

    if (GetParam().current.empty()) {
        ASSERT_FALSE(current.ok());
        EXPECT_EQ(current.fail().reason, "menu");
    } else {
        ASSERT_TRUE(current.ok());
        EXPECT_EQ(current.value(), GetParam().current);
    }
    EXPECT_THAT(ax.events, IsEmpty());  // reading presses nothing
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MarkTest,
    testing::Values(
        CounterMarkCase{
            "check_mark", {"Bars|Beats", "Min:Secs", "Samples"}, {"", checkMark}, "minsecs"},
        CounterMarkCase{"any_character_counts", {"Bars|Beats", "Samples"}, {"", "-"}, "samples"},
        CounterMarkCase{"none_marked", {"Bars|Beats", "Samples"}, {"", ""}, ""},
        CounterMarkCase{
            "empty_mark_is_unmarked", {"Bars|Beats", "Samples"}, {"", checkMark}, "samples"},
        CounterMarkCase{
            "unreadable_mark_is_unmarked", {"Bars|Beats", "Samples"}, {"!", checkMark}, "samples"},
        CounterMarkCase{"only_unreadable", {"Bars|Beats"}, {"!"}, ""},
        CounterMarkCase{"boolean_mark_is_unmarked", {"Bars|Beats", "Feet"}, {"true", "x"}, "feet"},
        CounterMarkCase{
            "two_marked_first_wins", {"Samples", "Bars|Beats"}, {checkMark, checkMark}, "samples"},
        CounterMarkCase{
            "second_timecode_marked", {"Timecode", "Timecode 2"}, {"", checkMark}, "timecode"},
        CounterMarkCase{"unclassified_marked_entry_ignored",
                        {"Timecode (frames)", "Feet"},
                        {checkMark, ""},
                        ""}),
    [](const auto& paramInfo) { return std::string(paramInfo.param.name); });

TEST_F(CounterTest, SetPressesTheFirstEntryWithTheKey) {
    auto counter = counterEntry({"Bars|Beats", "Timecode", "Timecode 2"});
    menu("View", {counter});

    const auto result = protools::ProToolsCounter::set(ax, "timecode");

    ASSERT_TRUE(result.ok());
    EXPECT_EQ(result.value(), "timecode");
    EXPECT_THAT(ax.events, ElementsAre("press Timecode"));
}

TEST_F(CounterTest, SetComparesKeysExactly) {
    menu("View", {counterEntry({"Bars|Beats", "Samples"})});

    for (const auto* key : {"Bars", "bars ", "minsecs", "", "looprecord"}) {
        const auto result = protools::ProToolsCounter::set(ax, key);
        ASSERT_FALSE(result.ok()) << key;
        EXPECT_EQ(result.fail().reason, "menu") << key;
    }
    EXPECT_THAT(ax.events, IsEmpty());
}

// A refused press changed nothing: answering "samples" would show the tablet a mode the
// counter is not in.
TEST_F(CounterTest, ARefusedPressFailsWithMenu) {
    auto counter = counterEntry({"Bars|Beats", "Samples"});
    menu("View", {counter});
    mode(counter, 1)->actionsFail = true;

    const auto result = protools::ProToolsCounter::set(ax, "samples");

    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.fail().reason, "menu");
    EXPECT_THAT(ax.events, ElementsAre("press Samples failed"));
}

TEST_F(CounterTest, SetPromptsForThePermissionAndTouchesNothing) {
    menu("View", {counterEntry({"Bars|Beats"})});
    ax.trusted = false;

    const auto result = protools::ProToolsCounter::set(ax, "bars");

    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.fail().reason, "accessibility");
    EXPECT_EQ(ax.prompts, 1);
    EXPECT_THAT(ax.events, ElementsAre("prompt"));
    EXPECT_THAT(ax.reads, IsEmpty());
}

// A hung Pro Tools makes the walk slow, then fail, instead of blocking.
TEST_F(CounterTest, HungProToolsFailsWithMenuAfterTheTimeout) {
    menu("View", {counterEntry({"Bars|Beats"})});
    app->delay = 1h;

    const auto result = protools::ProToolsCounter::current(ax);

    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.fail().reason, "menu");
    EXPECT_EQ(ax.elapsed, 1500ms);
}

TEST_F(CounterTest, ASlowMenuIsPassedOver) {
    auto slow = menu("Edit", {counterEntry({"Samples"})});
    slow->delay = 2s;
    auto counter = counterEntry({"Feet"});
    mode(counter, 0)->mark(checkMark);
    menu("View", {counter});

    const auto result = protools::ProToolsCounter::current(ax);

    ASSERT_TRUE(result.ok());
    EXPECT_EQ(result.value(), "feet");
    EXPECT_EQ(ax.elapsed, 1500ms);  // the one read of the slow menu's children
}

}  // namespace
