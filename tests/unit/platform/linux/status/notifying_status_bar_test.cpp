#include "platform/linux/status/notifying_status_bar.hpp"

#include <gtest/gtest.h>

#include "app/status_menu.hpp"
#include "support/fake_status_item.hpp"

namespace {

using platform::linux_backend::changeNotice;
using platform::linux_backend::Notice;
using platform::linux_backend::NoticeState;
using platform::linux_backend::noticeState;
using platform::linux_backend::startNotice;

// The menu's lines as the agent builds them, so that the notices follow its real wording.
std::vector<platform::MenuLine> menuOf(std::optional<std::string> ipad,
                                       std::optional<std::string> network = std::nullopt,
                                       std::optional<std::string> midi = std::nullopt) {
    app::StatusMenuInputs inputs;
    inputs.ipadName = std::move(ipad);
    inputs.listening = true;
    inputs.lastError = std::move(network);
    inputs.midiProblem = std::move(midi);
    inputs.portName = "QX Velmora";
    inputs.appVersion = "1.0.0";
    return app::statusMenu(inputs).lines;
}

TEST(NoticeState, ReadsTheTabletAndTheProblemsFromTheMenu) {
    EXPECT_EQ(noticeState(menuOf(std::nullopt)), NoticeState{});
    EXPECT_EQ(noticeState(menuOf("Studio", "Avahi: Daemon not running", "JACK server not running")),
              (NoticeState{"Studio", "Avahi: Daemon not running", "JACK server not running"}));
    // Connected with an empty name still counts as connected.
    EXPECT_EQ(noticeState(menuOf("")).ipadName, std::optional<std::string>(""));
}

struct ChangeCase {
    const char* name;
    NoticeState before;
    NoticeState after;
    std::optional<Notice> notice;
};

class ChangeNoticeTest : public testing::TestWithParam<ChangeCase> {};

TEST_P(ChangeNoticeTest, TellsWhatAUserMustKnow) {
    EXPECT_EQ(changeNotice(GetParam().before, GetParam().after), GetParam().notice);
}

INSTANTIATE_TEST_SUITE_P(
    Changes, ChangeNoticeTest,
    testing::Values(
        ChangeCase{"NothingChanged", {"A", "x", std::nullopt}, {"A", "x", std::nullopt}, {}},
        ChangeCase{"TabletConnects", {}, {"Studio", {}, {}}, Notice{"iPad connected: Studio", ""}},
        ChangeCase{"TabletLeaves", {"Studio", {}, {}}, {}, Notice{"iPad disconnected: Studio", ""}},
        ChangeCase{"AnotherTabletTakesOver",
                   {"A", {}, {}},
                   {"B", {}, {}},
                   Notice{"iPad connected: B", ""}},
        ChangeCase{"NetworkFails",
                   {},
                   {{}, "Network unavailable", {}},
                   Notice{"Network: Network unavailable", ""}},
        ChangeCase{"NetworkBack",
                   {{}, "Network unavailable", {}},
                   {},
                   Notice{"Network: working again", ""}},
        ChangeCase{"MidiFailsAndComesBack",
                   {{}, {}, "JACK server not running"},
                   {},
                   Notice{"MIDI: working again", ""}},
        ChangeCase{"SeveralAtOnce",
                   {{}, "Network unavailable", {}},
                   {"Studio", {}, "JACK server not running"},
                   Notice{"iPad connected: Studio",
                          "Network: working again\nMIDI: JACK server not running"}}),
    [](const testing::TestParamInfo<ChangeCase>& param) { return std::string(param.param.name); });

TEST(ChangeNotice, ATabletNameIsMadePrintableAndShort) {
    const auto notice = changeNotice({}, {"evil\x1b[2Jname" + std::string(500, 'x'), {}, {}});
    ASSERT_TRUE(notice);
    EXPECT_EQ(notice->summary.find('\x1b'), std::string::npos);
    EXPECT_NE(notice->summary.find("\\x1b[2Jname"), std::string::npos) << notice->summary;
    EXPECT_LT(notice->summary.size(), 120u);
    EXPECT_EQ(notice->summary.substr(notice->summary.size() - 3), "…");
}

struct AdviceCase {
    const char* name;
    const char* currentDesktop;
    const char* advice;
};

class StartNoticeTest : public testing::TestWithParam<AdviceCase> {};

TEST_P(StartNoticeTest, SaysItRunsAndHowThisDesktopShowsTheItem) {
    const Notice notice = startNotice(menuOf(std::nullopt, std::nullopt, "JACK server not running"),
                                      GetParam().currentDesktop);
    EXPECT_EQ(notice.summary, "Velmora by Brisvane is running");
    EXPECT_EQ(notice.body.rfind("Waiting for the iPad app…\nMIDI: JACK server not running\n", 0),
              0u)
        << notice.body;
    EXPECT_NE(notice.body.find(GetParam().advice), std::string::npos) << notice.body;
}

INSTANTIATE_TEST_SUITE_P(
    Desktops, StartNoticeTest,
    testing::Values(AdviceCase{"Gnome", "GNOME",
                               "sudo apt-get install gnome-shell-extension-appindicator"},
                    AdviceCase{"UbuntuGnome", "ubuntu:GNOME", "gnome-extensions enable"},
                    AdviceCase{"Plasma", "KDE", "System Tray widget"},
                    AdviceCase{"Xfce", "XFCE", "Status Tray plugin"},
                    AdviceCase{"NotAGnomeLookalike", "GNOME-Flashback-not", "StatusNotifierItem"},
                    AdviceCase{"Unknown", "", "StatusNotifierItem"}),
    [](const testing::TestParamInfo<AdviceCase>& param) { return std::string(param.param.name); });

class RecordingNotifier final : public platform::linux_backend::Notifier {
  public:
    void show(Notice notice) override { shown.push_back(std::move(notice)); }
    std::vector<Notice> shown;
};

class RecordingBar final : public platform::StatusBar {
  public:
    std::unique_ptr<platform::StatusItem> statusItem(ActionHandler) override {
        auto item = std::make_unique<testing_support::FakeStatusItem>();
        made = item.get();
        return item;
    }
    testing_support::FakeStatusItem* made = nullptr;
};

TEST(NotifyingStatusBar, StartsWithOneNoticeThenOneForEachChangeAndPassesTheMenuOn) {
    RecordingNotifier notifier;
    auto inner = std::make_unique<RecordingBar>();
    auto* innerBar = inner.get();
    platform::linux_backend::NotifyingStatusBar bar(std::move(inner), notifier, "GNOME");
    auto item = bar.statusItem([](platform::MenuAction) {});
    item->setTitle("QX ○");
    item->setMenu(menuOf(std::nullopt));
    item->setMenu(menuOf(std::nullopt));  // a rebuild with no news
    item->setMenu(menuOf("Studio"));
    item->setMenu(menuOf(std::nullopt));

    ASSERT_EQ(notifier.shown.size(), 3u);
    EXPECT_EQ(notifier.shown[0].summary, "Velmora by Brisvane is running");
    EXPECT_EQ(notifier.shown[1].summary, "iPad connected: Studio");
    EXPECT_EQ(notifier.shown[2].summary, "iPad disconnected: Studio");
    ASSERT_NE(innerBar->made, nullptr);
    EXPECT_EQ(innerBar->made->title, std::optional<std::string>("QX ○"));
    EXPECT_EQ(innerBar->made->menu, menuOf(std::nullopt));
    EXPECT_EQ(innerBar->made->menusSet, 4);
}

}  // namespace
