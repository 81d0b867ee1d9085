#include "platform/linux/status/fallback_status_bar.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "support/fake_status_item.hpp"
#include "support/manual_queue.hpp"
#include "support/recording_log.hpp"

namespace {

using namespace std::chrono_literals;
using platform::MenuAction;
using platform::MenuLine;
using platform::linux_backend::chooseStatusPlace;
using platform::linux_backend::FallbackStatusBar;
using platform::linux_backend::StatusPlace;
using platform::linux_backend::StatusPlaceFacts;

struct PlaceCase {
    const char* name;
    StatusPlaceFacts facts;  // panel host, grace over, tray, terminal
    StatusPlace place;
};

class StatusPlaceChoiceTest : public testing::TestWithParam<PlaceCase> {};

TEST_P(StatusPlaceChoiceTest, FollowsWhatTheSessionOffers) {
    EXPECT_EQ(chooseStatusPlace(GetParam().facts), GetParam().place);
}

INSTANTIATE_TEST_SUITE_P(
    Sessions, StatusPlaceChoiceTest,
    testing::Values(
        PlaceCase{"PanelWithEverythingElseToo", {true, true, true, true}, StatusPlace::panel},
        PlaceCase{"PanelBeforeTheGraceEnds", {true, false, false, false}, StatusPlace::panel},
        // A panel may still come: nothing else shows yet, whatever else there is.
        PlaceCase{"NoPanelYetWithinTheGrace", {false, false, true, true}, StatusPlace::panel},
        PlaceCase{"TrayBeforeTerminal", {false, true, true, true}, StatusPlace::tray},
        PlaceCase{"TrayWithoutTerminal", {false, true, true, false}, StatusPlace::tray},
        PlaceCase{"TerminalWithoutTray", {false, true, false, true}, StatusPlace::terminal},
        PlaceCase{"NothingButTheLog", {false, true, false, false}, StatusPlace::log}),
    [](const testing::TestParamInfo<PlaceCase>& param) { return std::string(param.param.name); });

// A status item that tells its places when it goes.
class TrackedItem final : public testing_support::FakeStatusItem {
  public:
    TrackedItem(std::set<TrackedItem*>& live) : live_(live) { live_.insert(this); }
    ~TrackedItem() override { live_.erase(this); }

  private:
    std::set<TrackedItem*>& live_;
};

// Everything the fakes made, and what they were told.
struct Session {
    std::set<TrackedItem*> live;
    std::function<void(bool)> hostChanged;
    TrackedItem* panelItem = nullptr;
    std::map<StatusPlace, TrackedItem*> standIns;  // the newest of each place
    std::vector<StatusPlace> opened;
    platform::StatusBar::ActionHandler standInChosen;
    bool tray = false;
    bool terminal = false;
    std::set<StatusPlace> refused;  // open() gives nothing for these
};

class FakeBar final : public platform::StatusBar {
  public:
    FakeBar(Session& session, std::optional<StatusPlace> place)
        : session_(session), place_(place) {}
    std::unique_ptr<platform::StatusItem> statusItem(ActionHandler chosen) override {
        auto item = std::make_unique<TrackedItem>(session_.live);
        if (place_) {
            session_.standIns[*place_] = item.get();
            session_.standInChosen = std::move(chosen);
        } else {
            session_.panelItem = item.get();
        }
        return item;
    }

  private:
    Session& session_;
    std::optional<StatusPlace> place_;
};

class FakePanel final : public platform::linux_backend::HostedStatusBar {
  public:
    explicit FakePanel(Session& session) : session_(session), bar_(session, std::nullopt) {}
    void watchHost(std::function<void(bool)> changed) override {
        session_.hostChanged = std::move(changed);
    }
    std::unique_ptr<platform::StatusItem> statusItem(ActionHandler chosen) override {
        return bar_.statusItem(std::move(chosen));
    }

  private:
    Session& session_;
    FakeBar bar_;
};

class FakePlaces final : public platform::linux_backend::StatusPlaces {
  public:
    explicit FakePlaces(Session& session) : session_(session) {}
    bool trayPresent() override { return session_.tray; }
    bool terminalPresent() override { return session_.terminal; }
    std::unique_ptr<platform::StatusBar> open(StatusPlace place) override {
        if (session_.refused.count(place) != 0)
            return nullptr;
        session_.opened.push_back(place);
        return std::make_unique<FakeBar>(session_, place);
    }

  private:
    Session& session_;
};

MenuLine barLine(std::string text) {
    MenuLine menuLine;
    menuLine.text = std::move(text);
    return menuLine;
}

class FallbackStatusBarTest : public testing::Test {
  protected:
    void makeItem() {
        item = bar.statusItem([this](MenuAction action) { chosen.push_back(action); });
        item->setTitle("QX ○");
        item->setToolTip("Velmora by Brisvane");
        item->setMenu({barLine("Velmora by Brisvane"), barLine("Starting network…")});
    }

    bool logged(const std::string& words) const {
        for (const auto& text : log.lines()) {
            if (text.find(words) != std::string::npos)
                return true;
        }
        return false;
    }

    testing_support::ManualScheduler scheduler;
    testing_support::ManualQueue& mainQueue = scheduler.makeQueue("main");
    testing_support::RecordingLog log;
    Session session;
    FallbackStatusBar bar{std::make_unique<FakePanel>(session),
                          std::make_unique<FakePlaces>(session), mainQueue, log, 5s};
    std::unique_ptr<platform::StatusItem> item;
    std::vector<MenuAction> chosen;
};

TEST_F(FallbackStatusBarTest, WithoutAHostTheTrayShowsTheSameItemOnceTheGraceIsOver) {
    session.tray = true;
    session.terminal = true;
    makeItem();
    session.hostChanged(false);
    scheduler.advance(4999ms);
    EXPECT_TRUE(session.opened.empty()) << "a panel may still come";

    scheduler.advance(1ms);
    ASSERT_EQ(session.opened, std::vector<StatusPlace>{StatusPlace::tray});
    const auto* tray = session.standIns.at(StatusPlace::tray);
    EXPECT_EQ(tray->title, "QX ○");
    EXPECT_EQ(tray->toolTip, "Velmora by Brisvane");
    EXPECT_EQ(tray->menu, session.panelItem->menu);
    EXPECT_TRUE(logged("system tray"));

    // Later rebuilds reach both, so a panel that comes later shows the present state.
    item->setTitle("QX ●");
    item->setMenu({barLine("iPad connected: Studio")});
    EXPECT_EQ(tray->title, "QX ●");
    EXPECT_EQ(tray->menu, std::vector<MenuLine>{barLine("iPad connected: Studio")});
    EXPECT_EQ(session.panelItem->title, "QX ●");
    EXPECT_EQ(session.panelItem->menu, tray->menu);
}

TEST_F(FallbackStatusBarTest, AStandInsLinesChooseThroughTheItemsHandler) {
    makeItem();
    session.hostChanged(false);
    scheduler.advance(5s);
    ASSERT_TRUE(session.standInChosen);
    session.standInChosen(MenuAction::terminate);
    EXPECT_EQ(chosen, std::vector<MenuAction>{MenuAction::terminate});
}

TEST_F(FallbackStatusBarTest, AHostArrivingTakesTheStandInAway) {
    session.tray = true;
    makeItem();
    session.hostChanged(false);
    scheduler.advance(5s);
    ASSERT_EQ(session.live.size(), 2u);

    session.hostChanged(true);
    EXPECT_EQ(session.live, std::set<TrackedItem*>{session.panelItem}) << "never two icons";
    EXPECT_TRUE(logged("A panel shows the status item now"));
}

TEST_F(FallbackStatusBarTest, AHostWithinTheGraceMeansNoStandInAtAll) {
    session.tray = true;
    makeItem();
    session.hostChanged(false);
    scheduler.advance(3s);
    session.hostChanged(true);
    scheduler.advance(1min);
    EXPECT_TRUE(session.opened.empty());
}

TEST_F(FallbackStatusBarTest, LosingTheHostWaitsAnotherGraceBeforeAStandIn) {
    session.terminal = true;
    makeItem();
    session.hostChanged(true);
    scheduler.advance(1min);
    session.hostChanged(false);  // the panel restarts
    scheduler.advance(4s);
    EXPECT_TRUE(session.opened.empty());
    scheduler.advance(1s);
    EXPECT_EQ(session.opened, std::vector<StatusPlace>{StatusPlace::terminal});
}

TEST_F(FallbackStatusBarTest, AnEarlierGraceEndingDoesNotCutTheNextOneShort) {
    makeItem();
    session.hostChanged(false);
    scheduler.advance(2s);
    session.hostChanged(true);
    session.hostChanged(false);  // a new grace from here: 7 s from the start
    scheduler.advance(3s + 500ms);
    EXPECT_TRUE(session.opened.empty());
    scheduler.advance(1500ms);
    EXPECT_EQ(session.opened, std::vector<StatusPlace>{StatusPlace::log});
}

struct RefusalCase {
    const char* name;
    bool tray;
    bool terminal;
    std::set<StatusPlace> refused;
    StatusPlace shown;
};

class FallbackRefusalTest : public FallbackStatusBarTest,
                            public testing::WithParamInterface<RefusalCase> {};

TEST_P(FallbackRefusalTest, APlaceThatCannotBeHadGivesWayToTheNextOneDown) {
    session.tray = GetParam().tray;
    session.terminal = GetParam().terminal;
    session.refused = GetParam().refused;
    makeItem();
    session.hostChanged(false);
    scheduler.advance(5s);
    EXPECT_EQ(session.opened, std::vector<StatusPlace>{GetParam().shown});
    ASSERT_EQ(session.standIns.count(GetParam().shown), 1u);
    EXPECT_EQ(session.standIns.at(GetParam().shown)->title, "QX ○");
}

INSTANTIATE_TEST_SUITE_P(
    Places, FallbackRefusalTest,
    testing::Values(
        // A terminal the agent runs in the background of.
        RefusalCase{"TerminalNotOurs", false, true, {StatusPlace::terminal}, StatusPlace::log},
        RefusalCase{"TrayGoneMeanwhile", true, true, {StatusPlace::tray}, StatusPlace::terminal},
        RefusalCase{"NeitherToBeHad",
                    true,
                    true,
                    {StatusPlace::tray, StatusPlace::terminal},
                    StatusPlace::log}),
    [](const testing::TestParamInfo<RefusalCase>& param) { return std::string(param.param.name); });

TEST_F(FallbackStatusBarTest, AnItemGoneBeforeTheGraceEndsLeavesNothingBehind) {
    makeItem();
    session.hostChanged(false);
    item.reset();
    scheduler.advance(1min);
    EXPECT_TRUE(session.opened.empty());
    EXPECT_TRUE(session.live.empty());
}

}  // namespace
