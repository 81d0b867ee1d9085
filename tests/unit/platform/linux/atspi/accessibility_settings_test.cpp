#include "platform/linux/atspi/accessibility_settings.hpp"

#include <gtest/gtest.h>
#include <asio/io_context.hpp>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/open_accessibility.hpp"
#include "platform/linux/atspi/accessibility_switch.hpp"
#include "support/fake_alerts.hpp"
#include "support/fake_processes.hpp"
#include "support/fake_workspace.hpp"
#include "support/manual_queue.hpp"
#include "support/recording_log.hpp"
#include "support/temporary_folder.hpp"

namespace {

using platform::linux_backend::isAccessibilitySettingsAddress;

// The menu's Accessibility line opens the desktop's accessibility settings on Linux; any other
// address still goes to the desktop's opener.
TEST(AccessibilitySettings, TheMenusAddressIsRecognised) {
    EXPECT_TRUE(isAccessibilitySettingsAddress(app::accessibilitySettingsAddress));
    EXPECT_FALSE(isAccessibilitySettingsAddress("https://example.com/Privacy_Accessibility"));
    EXPECT_FALSE(
        isAccessibilitySettingsAddress("x-apple.systempreferences:com.apple.preference.network"));
    EXPECT_FALSE(isAccessibilitySettingsAddress(""));
}

}  // namespace

namespace {

using platform::linux_backend::AccessibilitySettingsWorkspace;

struct SettingsFixture {
    // Programs named in `installed` exist, executable, in the only folder of the search path.
    explicit SettingsFixture(const std::vector<std::string>& installed) {
        for (const auto& name : installed) {
            folder.write(name, "#!/bin/sh\n");
            std::filesystem::permissions(folder / name, std::filesystem::perms::owner_all);
        }
        auto opener = std::make_unique<testing_support::FakeWorkspace>();
        desktopOpener = opener.get();
        workspace = std::make_unique<AccessibilitySettingsWorkspace>(std::move(opener), processes,
                                                                     log, folder.path());
    }

    testing_support::TemporaryFolder folder;
    testing_support::FakeProcesses processes;
    testing_support::RecordingLog log;
    testing_support::FakeWorkspace* desktopOpener = nullptr;
    std::unique_ptr<AccessibilitySettingsWorkspace> workspace;
};

TEST(AccessibilitySettings, TheFirstSettingsProgramFoundShowsItsAccessibilityPage) {
    SettingsFixture kde({"systemsettings", "mate-at-properties"});
    EXPECT_TRUE(kde.workspace->openURL(app::accessibilitySettingsAddress));
    ASSERT_EQ(kde.processes.launched.size(), 1u);
    EXPECT_EQ(kde.processes.launched[0].program, kde.folder / "systemsettings");
    EXPECT_EQ(kde.processes.launched[0].arguments, std::vector<std::string>{"kcm_access"});
    EXPECT_TRUE(kde.desktopOpener->opened.empty());

    SettingsFixture mate({"mate-at-properties"});
    EXPECT_TRUE(mate.workspace->openURL(app::accessibilitySettingsAddress));
    ASSERT_EQ(mate.processes.launched.size(), 1u);
    EXPECT_TRUE(mate.processes.launched[0].arguments.empty());
}

// Without a settings program nothing is started and the log says what to do instead.
TEST(AccessibilitySettings, WithoutASettingsProgramTheLogSaysWhatToDo) {
    SettingsFixture none({});
    EXPECT_FALSE(none.workspace->openURL(app::accessibilitySettingsAddress));
    EXPECT_TRUE(none.processes.launched.empty());
    EXPECT_EQ(none.log.lines().size(), 1u);
}

TEST(AccessibilitySettings, OtherAddressesGoToTheDesktopsOpener) {
    SettingsFixture gnome({"gnome-control-center"});
    static_cast<void>(gnome.workspace->openURL("https://example.com/"));
    EXPECT_EQ(gnome.desktopOpener->opened, std::vector<std::string>{"https://example.com/"});
    EXPECT_TRUE(gnome.processes.launched.empty());
}

}  // namespace

namespace {

using platform::linux_backend::AccessibilityOffer;

// A burst of commands that find accessibility off raises one offer in the whole run; the menu
// may ask again whenever no offer is showing.
TEST(AccessibilityOffer, CommandsRaiseAtMostOneOfferPerRun) {
    AccessibilityOffer offer;
    int raised = 0;
    for (int i = 0; i < 100; ++i)
        raised += offer.take(false) ? 1 : 0;
    EXPECT_EQ(raised, 1);
    offer.finished();
    for (int i = 0; i < 100; ++i)
        raised += offer.take(false) ? 1 : 0;
    EXPECT_EQ(raised, 1);

    EXPECT_TRUE(offer.take(true));
    offer.finished();
    EXPECT_TRUE(offer.take(true));
}

TEST(AccessibilityOffer, NeverTwoAtOnce) {
    AccessibilityOffer offer;
    ASSERT_TRUE(offer.take(true));
    EXPECT_FALSE(offer.take(true));
    // A command's offer is not spent on one it could not raise.
    EXPECT_FALSE(offer.take(false));
    offer.finished();
    EXPECT_TRUE(offer.take(false));
    offer.finished();
    EXPECT_FALSE(offer.take(false));
}

// A stray Return answers "Not Now": the first button is the default one.
TEST(AccessibilityOffer, NotNowIsTheDefaultButton) {
    const auto alert = platform::linux_backend::accessibilityOfferAlert();
    EXPECT_EQ(alert.messageText, "Switch on accessibility?");
    ASSERT_EQ(alert.buttons.size(), 2u);
    EXPECT_EQ(alert.buttons[0], "Not Now");
    EXPECT_EQ(alert.buttons[1], "Switch On");
}

// The offer is the dialog alone, never brought above other windows (a command from the network
// raises it), and only "Switch On" switches anything on.
struct OfferAnswerCase {
    const char* name;
    std::optional<std::size_t> answer;
    bool switches;
};

TEST(AccessibilityOffer, OnlySwitchOnSwitchesAndTheDialogIsNotBroughtToTheFront) {
    const std::vector<OfferAnswerCase> cases{
        {"Not Now", 0, false}, {"closed", std::nullopt, false}, {"Switch On", 1, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing_support::ManualScheduler scheduler;
        auto& queue = scheduler.makeQueue("accessibility");
        asio::io_context signals;  // never run: no bus answers in this test
        platform::linux_backend::AccessibilitySwitch accessibility(queue, signals);
        const std::size_t before = queue.pending();
        testing_support::FakeAlerts alerts;
        alerts.answers = {c.answer};
        testing_support::RecordingLog log;

        platform::linux_backend::offerToEnableAccessibility(alerts, log, accessibility);

        EXPECT_EQ(alerts.events, std::vector<std::string>{"alert Switch on accessibility?"});
        EXPECT_EQ(queue.pending() - before, c.switches ? 1u : 0u) << "the switch asked on";
        const std::string said =
            c.switches ? std::string("Switching accessibility on.")
                       : std::string(platform::linux_backend::howToEnableAccessibility);
        EXPECT_EQ(log.lines(), std::vector<std::string>{said});
    }
}

}  // namespace
