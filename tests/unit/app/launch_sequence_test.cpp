#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "app/app_delegate.hpp"
#include "support/fake_midi.hpp"
#include "support/fake_network.hpp"
#include "support/manual_queue.hpp"
#include "support/model_accessibility.hpp"
#include "support/recording_log.hpp"
#include "support/recording_sleeper.hpp"

namespace {

using Events = std::vector<std::string>;

class RecordingStatusItem final : public platform::StatusItem {
  public:
    explicit RecordingStatusItem(Events& events) : events_(events) {}
    bool hasButton() const override { return true; }
    void setTitle(const std::string& title) override { title_ = title; }
    void setToolTip(const std::string&) override {}
    void setMenu(std::vector<platform::MenuLine> lines) override {
        events_.push_back("menu " + title_ + " " + lines.at(1).text);
        lastLines.clear();
        for (const auto& line : lines)
            lastLines.push_back(line.text);
    }
    std::vector<std::string> lastLines;

  private:
    Events& events_;
    std::string title_;
};

class RecordingStatusBar final : public platform::StatusBar {
  public:
    explicit RecordingStatusBar(Events& events) : events_(events) {}
    std::unique_ptr<platform::StatusItem> statusItem(ActionHandler handler) override {
        events_.push_back("status item");
        chosen = std::move(handler);
        return std::make_unique<RecordingStatusItem>(events_);
    }
    ActionHandler chosen;

  private:
    Events& events_;
};

class RecordingFiles final : public platform::Files {
  public:
    explicit RecordingFiles(Events& events) : events_(events) {}
    bool exists(const std::string& path) override {
        events_.push_back("install: exists " + path);
        return true;  // the off switch, so the flow ends here
    }
    // With the switch on, the user's own autostart entry and launcher go.
    platform::Result<void> remove(const std::string& path) override {
        events_.push_back("install: remove " + path);
        return {};
    }
    platform::Result<void> copy(const std::string&, const std::string&) override {
        return unexpected();
    }
    platform::Result<void> rename(const std::string&, const std::string&) override {
        return unexpected();
    }
    platform::Result<void> createDirectories(const std::string&) override { return unexpected(); }
    platform::Result<std::string> readFile(const std::string&) override {
        return platform::Fail{"unexpected"};
    }
    platform::Result<void> writeFileAtomically(const std::string&, std::string_view) override {
        return unexpected();
    }

  private:
    platform::Result<void> unexpected() {
        events_.push_back("unexpected file operation");
        return platform::Fail{"unexpected"};
    }
    Events& events_;
};

class RecordingWorkspace final : public platform::Workspace {
  public:
    bool openURL(const std::string& url) override {
        opened.push_back(url);
        return true;
    }
    std::vector<std::string> opened;
};

class NoAlerts final : public platform::Alerts {
  public:
    void activate() override {}
    std::optional<std::size_t> runModal(const platform::Alert&) override { return std::nullopt; }
};

class NoProcesses final : public platform::Processes {
  public:
    platform::Result<void> launch(const std::string&, const std::vector<std::string>&) override {
        return platform::Fail{"unexpected"};
    }
};

// Records the MIDI and listener steps of the Bridge's start into the same event list.
class RecordingNetwork final : public platform::Network {
  public:
    explicit RecordingNetwork(Events& events) : events_(events) {}
    platform::Result<std::shared_ptr<platform::Listener>> makeListener(
        const platform::ServiceAdvert& service) override {
        events_.push_back("listener");
        return inner.makeListener(service);
    }
    testing_support::FakeNetwork inner;

  private:
    Events& events_;
};

class LaunchSequenceTest : public testing::Test {
  protected:
    std::shared_ptr<app::AppDelegate> makeDelegate() {
        return app::AppDelegate::make(
            identity,
            {mainQueue, statusBar, accessibility, workspace, alerts, files, processes,
             "/home/u/Downloads/Velmora.app",
             "/home/u/Downloads/Velmora.app/Contents/MacOS/Brisvane Velmora", "/home/u",
             [this] { ++terminations; }},
            {mainQueue, netQueue, axQueue, network, midi, defaults, log, accessibility, sleeper});
    }

    Events events;
    testing_support::ManualScheduler scheduler;
    testing_support::ManualQueue& mainQueue = scheduler.makeQueue("main");
    testing_support::ManualQueue& netQueue = scheduler.makeQueue("qx.velmora.net");
    testing_support::ManualQueue& axQueue = scheduler.makeQueue("qx.velmora.ax");
    RecordingStatusBar statusBar{events};
    testing_support::ModelAccessibility accessibility;
    RecordingWorkspace workspace;
    NoAlerts alerts;
    RecordingFiles files{events};
    NoProcesses processes;
    RecordingNetwork network{events};
    testing_support::FakeMidi midi;
    testing_support::FakeDefaults defaults;
    testing_support::RecordingLog log;
    testing_support::RecordingSleeper sleeper{accessibility};
    platform::Identity identity;
    int terminations = 0;
};

TEST_F(LaunchSequenceTest, CreatingTheDelegateStartsNothing) {
    auto delegate = makeDelegate();
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(delegate->item(), nullptr);
    EXPECT_TRUE(midi.clientName.empty());
    EXPECT_EQ(scheduler.pending(), 0u);
}

TEST_F(LaunchSequenceTest, LaunchRunsItsStepsInOrderAndTheInstallOfferComesLast) {
    network.inner.failCreation = true;  // the offer still comes after the first menu
    auto delegate = makeDelegate();
    delegate->applicationDidFinishLaunching();
    EXPECT_EQ(midi.clientName, "Brisvane Velmora");
    // Before the queued work runs: status item, relay start, first menu build.
    EXPECT_EQ(events, (Events{"status item", "listener", "menu QX ○ Starting network…"}));

    scheduler.runUntilIdle();
    ASSERT_GE(events.size(), 5u);
    // The failure's notification was queued during the start, before the offer.
    EXPECT_EQ(events[3], "menu QX ○ Starting network…");
    EXPECT_EQ(events[4], "install: exists /etc/xdg/autostart/" VELMORA_BUNDLE_ID ".desktop");
    // Then the user's own entries, which would override the switch, are removed.
    EXPECT_EQ(
        std::vector<std::string>(events.begin() + 5, events.end()),
        (Events{"install: exists /home/u/.config/autostart/" VELMORA_BUNDLE_ID ".desktop",
                "install: remove /home/u/.config/autostart/" VELMORA_BUNDLE_ID ".desktop",
                "install: exists /home/u/.local/share/applications/" VELMORA_BUNDLE_ID ".desktop",
                "install: remove /home/u/.local/share/applications/" VELMORA_BUNDLE_ID
                ".desktop"}));
}

TEST_F(LaunchSequenceTest, EveryLaterChangeRebuildsTheMenuOnce) {
    auto delegate = makeDelegate();
    delegate->applicationDidFinishLaunching();
    scheduler.runUntilIdle();
    events.clear();
    auto listener = network.inner.listeners.back();
    netQueue.post([listener] { listener->reportState(platform::ListenerState::ready); });
    auto tablet = std::make_shared<testing_support::FakeConnection>(netQueue);
    netQueue.post([listener, tablet] { listener->connect(tablet); });
    scheduler.runUntilIdle();
    EXPECT_EQ(events, (Events{"menu QX ● iPad connected: iPad"}))
        << "changes waiting for the same rebuild share it, and it shows the state at that time";
    tablet->cancel();  // its pending read holds it until the stream ends
    scheduler.runUntilIdle();
}

TEST_F(LaunchSequenceTest, AMidiProblemIsShownAndGoesAgain) {
    auto delegate = makeDelegate();
    delegate->applicationDidFinishLaunching();
    scheduler.runUntilIdle();
    const auto& item = static_cast<const RecordingStatusItem&>(*delegate->item());
    const auto shown = [&item] {
        return std::count(item.lastLines.begin(), item.lastLines.end(),
                          "MIDI: JACK server not running");
    };
    EXPECT_EQ(shown(), 0);
    midi.reportProblem("JACK server not running");
    scheduler.runUntilIdle();
    EXPECT_EQ(shown(), 1);
    midi.reportProblem(std::nullopt);
    scheduler.runUntilIdle();
    EXPECT_EQ(shown(), 0);
}

TEST_F(LaunchSequenceTest, MenuActionsReachTheDelegate) {
    auto delegate = makeDelegate();
    delegate->applicationDidFinishLaunching();
    accessibility.trusted = false;
    statusBar.chosen(platform::MenuAction::openAccessibility);
    EXPECT_EQ(accessibility.promptingChecks, 1);
    EXPECT_EQ(workspace.opened,
              std::vector<std::string>{
                  "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility"});
    statusBar.chosen(platform::MenuAction::terminate);
    EXPECT_EQ(terminations, 1);
}

// ---- The move to Applications, as the delegate runs it.

// A file system where the move goes through: nothing is there yet, copies and renames work.
class MovableFiles final : public platform::Files {
  public:
    bool exists(const std::string&) override { return false; }
    platform::Result<void> remove(const std::string&) override { return {}; }
    platform::Result<void> copy(const std::string&, const std::string&) override { return {}; }
    platform::Result<void> rename(const std::string&, const std::string&) override { return {}; }
    platform::Result<void> createDirectories(const std::string&) override { return {}; }
    platform::Result<std::string> readFile(const std::string&) override {
        return platform::Fail{"missing"};
    }
    platform::Result<void> writeFileAtomically(const std::string&, std::string_view) override {
        return {};
    }
};

class ConsentingAlerts final : public platform::Alerts {
  public:
    void activate() override {}
    std::optional<std::size_t> runModal(const platform::Alert&) override { return 0; }
};

// Starting the copy runs `onLaunch`, standing for the copy's own launch.
class CopyStarter final : public platform::Processes {
  public:
    platform::Result<void> launch(const std::string& program,
                                  const std::vector<std::string>&) override {
        launched.push_back(program);
        if (onLaunch)
            onLaunch();
        return {};
    }
    std::vector<std::string> launched;
    std::function<void()> onLaunch;
};

class MoveOnLaunchTest : public LaunchSequenceTest {
  protected:
    std::shared_ptr<app::AppDelegate> makeMovingDelegate() {
        return app::AppDelegate::make(
            identity,
            {mainQueue, statusBar, accessibility, workspace, consenting, movable, starter,
             "/home/u/Downloads/Velmora.app",
             "/home/u/Downloads/Velmora.app/Contents/MacOS/Brisvane Velmora", "/home/u",
             [this] { ++terminations; }},
            {mainQueue, netQueue, axQueue, network, midi, defaults, log, accessibility, sleeper});
    }

    MovableFiles movable;
    ConsentingAlerts consenting;
    CopyStarter starter;
};

// The copy restores the IDs stored under "sourceID" and "destinationID". Were this program's
// endpoints still holding them, the MIDI service would refuse them and the copy would store new
// ones for good, and the DAW would lose its controller set-up.
TEST_F(MoveOnLaunchTest, StoredIdsSurviveTheMoveBecauseTheCopyStartsAfterTheyAreLetGo) {
    defaults.values = {{"sourceID", 5001}, {"destinationID", 5002}};
    auto delegate = makeMovingDelegate();

    std::set<std::int32_t> heldAtLaunch;
    bool listenerCancelledAtLaunch = false;
    testing_support::FakeMidi copyMidi;
    std::shared_ptr<bridge::Bridge> copy;
    starter.onLaunch = [&] {
        for (const auto& [ref, endpoint] : midi.endpoints)
            heldAtLaunch.insert(endpoint.uniqueId);
        listenerCancelledAtLaunch = network.inner.listeners.at(0)->cancelled();
        // The copy, on the same MIDI service and defaults.
        copyMidi.takenIds = heldAtLaunch;
        copy = bridge::Bridge::make(identity, {mainQueue, netQueue, axQueue, network.inner,
                                               copyMidi, defaults, log, accessibility, sleeper});
        copy->start();
    };

    delegate->applicationDidFinishLaunching();
    ASSERT_EQ(midi.endpoints.size(), 2u);
    scheduler.runUntilIdle();

    // A user who is not root moves into the Applications folder in their home.
    ASSERT_EQ(starter.launched,
              std::vector<std::string>{
                  "/home/u/Applications/Velmora.app/Contents/MacOS/Brisvane Velmora"});
    EXPECT_TRUE(heldAtLaunch.empty()) << "the endpoints were disposed of before the launch";
    EXPECT_TRUE(listenerCancelledAtLaunch) << "and the advertised name withdrawn";
    EXPECT_EQ(terminations, 1);
    EXPECT_EQ(defaults.values.at("sourceID"), 5001);
    EXPECT_EQ(defaults.values.at("destinationID"), 5002);
    std::set<std::int32_t> copyIds;
    for (const auto& [ref, endpoint] : copyMidi.endpoints)
        copyIds.insert(endpoint.uniqueId);
    EXPECT_EQ(copyIds, (std::set<std::int32_t>{5001, 5002}));
    EXPECT_EQ(network.inner.listeners.size(), 2u) << "the old program makes no listener again";
}

// Closing a JACK client waits on the server, so the MIDI service does it on its own thread and
// tells when it is done; the copy starts only then, and the main queue never waits for it.
TEST_F(MoveOnLaunchTest, TheCopyStartsOnlyOnceTheMidiServiceHasClosedTheClient) {
    auto delegate = makeMovingDelegate();
    midi.holdClosing = true;
    delegate->applicationDidFinishLaunching();
    scheduler.runUntilIdle();
    ASSERT_EQ(midi.disposedClients.size(), 1u) << "the client is being closed";
    EXPECT_TRUE(starter.launched.empty()) << "no copy while the client is still open";
    EXPECT_EQ(terminations, 0);

    midi.finishClosing();
    scheduler.runUntilIdle();
    EXPECT_EQ(starter.launched.size(), 1u);
    EXPECT_EQ(terminations, 1);
}

}  // namespace
