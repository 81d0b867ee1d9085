// Which queue each kind of work runs on: the menu on the main queue, Pro Tools on the
// accessibility queue, and what a flood of commands or names can leave waiting on either.

#include <gtest/gtest.h>

#include "bridge/tablet_name.hpp"
#include "support/bridge_fixture.hpp"
#include "support/pro_tools_model.hpp"

namespace {

using testing_support::frame;

// Passes every request on to the model and notes each one made off the accessibility queue.
class QueueCheckingAccessibility final : public platform::Accessibility {
  public:
    QueueCheckingAccessibility(platform::Accessibility& inner,
                               const testing_support::ManualQueue& expected)
        : inner_(inner), expected_(expected) {}

    std::vector<std::string> offQueue;
    int requests = 0;

    bool isProcessTrusted() override { return note("isProcessTrusted", inner_.isProcessTrusted()); }
    bool isProcessTrustedWithPrompt() override {
        return note("isProcessTrustedWithPrompt", inner_.isProcessTrustedWithPrompt());
    }
    std::vector<platform::RunningApplication> runningApplications() override {
        return note("runningApplications", inner_.runningApplications());
    }
    platform::AxElement applicationElement(std::int32_t processIdentifier) override {
        return note("applicationElement", inner_.applicationElement(processIdentifier));
    }
    void setMessagingTimeout(const platform::AxElement& application, float seconds) override {
        note("setMessagingTimeout", 0);
        inner_.setMessagingTimeout(application, seconds);
    }
    platform::AxValue attributeValue(const platform::AxElement& element,
                                     std::string_view attribute) override {
        return note("attributeValue", inner_.attributeValue(element, attribute));
    }
    platform::AxSettable isAttributeSettable(const platform::AxElement& element,
                                             std::string_view attribute) override {
        return note("isAttributeSettable", inner_.isAttributeSettable(element, attribute));
    }
    bool setAttributeValue(const platform::AxElement& element, std::string_view attribute,
                           const platform::AxValue& value) override {
        return note("setAttributeValue", inner_.setAttributeValue(element, attribute, value));
    }
    bool performAction(const platform::AxElement& element, std::string_view action) override {
        return note("performAction", inner_.performAction(element, action));
    }
    platform::KeyEventSource createEventSource() override {
        return note("createEventSource", inner_.createEventSource());
    }
    platform::KeyEvent createKeyboardEvent(const platform::KeyEventSource& source,
                                           std::uint16_t virtualKey, bool keyDown) override {
        return note("createKeyboardEvent", inner_.createKeyboardEvent(source, virtualKey, keyDown));
    }
    void postToProcess(std::int32_t processIdentifier, const platform::KeyEvent& event) override {
        note("postToProcess", 0);
        inner_.postToProcess(processIdentifier, event);
    }

  private:
    template <typename T>
    T note(const char* what, T result) {
        ++requests;
        if (!expected_.isCurrent())
            offQueue.emplace_back(what);
        return result;
    }

    platform::Accessibility& inner_;
    const testing_support::ManualQueue& expected_;
};

class WorkQueuesTest : public testing_support::BridgeFixture {
  protected:
    void SetUp() override { proTools = testing_support::addProTools(accessibility); }

    std::vector<std::string> statusTexts(const testing_support::FakeConnection& tablet) const {
        std::vector<std::string> texts;
        for (const auto& sent : tablet.sentFrames()) {
            if (sent.type == 4)
                texts.push_back(sent.text());
        }
        return texts;
    }

    int loopRecordPresses() const {
        return static_cast<int>(std::count(accessibility.events.begin(), accessibility.events.end(),
                                           "press " + proTools.loopRecord->label));
    }

    testing_support::ProToolsModel proTools;
};

TEST_F(WorkQueuesTest, OnChangeRunsOnTheMainQueueForEveryKindOfChange) {
    std::vector<bool> onMain;
    bridge->onChange = [&] { onMain.push_back(mainQueue.isCurrent()); };
    auto& listener = startListening();  // ready
    auto tablet = connectTablet();      // accepted
    tablet->feed(frame(1, "Named"));    // hello
    scheduler.runUntilIdle();
    tablet->cancel();  // gone
    scheduler.runUntilIdle();
    netQueue.post([&listener] {
        listener.reportState(platform::ListenerState::failed,
                             std::make_error_code(std::errc::network_down));
    });
    scheduler.runUntilIdle();
    ASSERT_GE(onMain.size(), 5u);
    for (const bool main : onMain)
        EXPECT_TRUE(main);
}

TEST_F(WorkQueuesTest, EveryProToolsOperationRunsOnTheAccessibilityQueue) {
    QueueCheckingAccessibility checking(accessibility, axQueue);
    bridge->onChange = nullptr;
    bridge = bridge::Bridge::make(
        identity, {mainQueue, netQueue, axQueue, network, midi, defaults, log, checking, sleeper});
    startListening();
    auto tablet = connectTablet();
    for (const char* text :
         {"looprecord", "preroll:2.5", "postroll:0", "counter:feet", "counter:bars"}) {
        tablet->feed(frame(3, text));
        scheduler.runUntilIdle();
    }
    scheduler.advance(std::chrono::seconds(5));  // counter readings
    accessibility.trusted = false;
    tablet->feed(frame(3, "looprecord"));
    scheduler.advance(std::chrono::seconds(5));

    EXPECT_GT(checking.requests, 50);
    EXPECT_EQ(checking.offQueue, std::vector<std::string>{});
    EXPECT_EQ(statusTexts(*tablet).size(), 7u) << "five replies, two readings, one failure";
}

TEST_F(WorkQueuesTest, CommandsBeyondTheBoundAreAnsweredBusyAtOnce) {
    startListening();
    auto tablet = connectTablet();
    scheduler.advance(std::chrono::seconds(1));  // the first counter reading is out
    const std::size_t before = statusTexts(*tablet).size();

    axQueue.pause();  // Pro Tools is slow to answer
    for (int i = 0; i < 1000; ++i)
        tablet->feed(frame(3, "looprecord"));
    scheduler.runUntilIdle();
    // The tablet's share of the commands, and the counter watch's next reading.
    EXPECT_EQ(axQueue.pending(), bridge::CommandRunner::maxPendingPerTablet + 1);
    // The rest is answered before Pro Tools has done anything.
    auto texts = statusTexts(*tablet);
    ASSERT_EQ(texts.size() - before, 996u);
    EXPECT_EQ(
        std::count(texts.begin() + static_cast<std::ptrdiff_t>(before), texts.end(), "error:busy"),
        996);
    axQueue.resume();
    scheduler.runUntilIdle();

    EXPECT_EQ(loopRecordPresses(), 4);
    texts = statusTexts(*tablet);
    EXPECT_EQ(texts.size() - before, 1000u) << "one reply for every command";
    EXPECT_EQ(
        std::count(texts.begin() + static_cast<std::ptrdiff_t>(before), texts.end(), "error:busy"),
        996);
    const auto lines = log.lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(),
                         "996 tablet commands answered busy while Pro Tools was busy"),
              1);
    EXPECT_EQ(lines.size(), 5u) << "four results and one line for the burst";

    // Once Pro Tools has caught up, the next command is carried out again.
    tablet->feed(frame(3, "looprecord"));
    scheduler.runUntilIdle();
    EXPECT_EQ(loopRecordPresses(), 5);
    EXPECT_EQ(statusTexts(*tablet).back(), "looprecord:on");
}

// "busy" answers the tablet that asked, even when a newer one has taken its place: the newer
// tablet never asked anything.
TEST_F(WorkQueuesTest, BusyGoesToTheConnectionTheCommandCameFrom) {
    startListening();
    auto first = connectTablet();
    axQueue.pause();
    for (int i = 0; i < 4; ++i)
        first->feed(frame(3, "preroll:1"));
    scheduler.runUntilIdle();

    // The newer tablet is accepted, and the first one's next command is read before it is closed.
    auto second = postTabletConnect();
    first->feed(frame(3, "preroll:1"));
    scheduler.runUntilIdle();
    ASSERT_TRUE(first->cancelled());
    EXPECT_EQ(statusTexts(*first), (std::vector<std::string>{"error:busy"}));
    EXPECT_TRUE(statusTexts(*second).empty());

    // The newer tablet has its own share, then hears "busy" itself.
    for (int i = 0; i < 5; ++i)
        second->feed(frame(3, "postroll:2"));
    scheduler.runUntilIdle();
    EXPECT_EQ(statusTexts(*second), (std::vector<std::string>{"error:busy"}));
    axQueue.resume();
    scheduler.runUntilIdle();
    const auto texts = statusTexts(*second);
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "roll:ok"), 8)
        << "the first tablet's four results go to the tablet that is current";
}

TEST_F(WorkQueuesTest, ACounterReadingWaitsBehindNoMoreThanTheBound) {
    startListening();
    axQueue.pause();
    // Tablets that each flood and are replaced by the next, all while Pro Tools is busy.
    for (int t = 0; t < 5; ++t) {
        auto tablet = connectTablet();
        for (int i = 0; i < 100; ++i)
            tablet->feed(frame(3, i % 2 == 0 ? "preroll:1" : "counter:feet"));
        scheduler.runUntilIdle();
    }
    scheduler.advance(std::chrono::milliseconds(500));  // the newest watch's reading is due
    // Ahead of the reading: the commands, however many tablets sent them, and the first ticks
    // of the four replaced watches, which do nothing.
    EXPECT_EQ(axQueue.pending(), bridge::CommandRunner::maxPendingCommands + 4 + 1);
    axQueue.resume();
    scheduler.runUntilIdle();
}

TEST_F(WorkQueuesTest, ADepartedFloodLeavesTheNextTabletAtMostTheBoundOfStaleReplies) {
    startListening();
    auto flood = connectTablet();
    axQueue.pause();
    for (int i = 0; i < 5000; ++i)
        flood->feed(frame(3, "looprecord"));
    flood->finishSending();
    scheduler.runUntilIdle();
    EXPECT_TRUE(flood->cancelled());

    auto next = connectTablet();
    axQueue.resume();
    scheduler.runUntilIdle();
    // Commands from a tablet that left still run: one that comes back keeps what it asked for.
    EXPECT_EQ(loopRecordPresses(), 4);
    std::size_t stale = 0;
    for (const auto& text : statusTexts(*next))
        stale += text.rfind("looprecord:", 0) == 0 ? 1u : 0u;
    EXPECT_EQ(stale, 4u);

    next->feed(frame(3, "counter:samples"));
    scheduler.runUntilIdle();
    EXPECT_EQ(statusTexts(*next).back(), "counter:samples");
}

TEST_F(WorkQueuesTest, WhatADepartedFloodLeftNeverShutsOutTheNextTablet) {
    startListening();
    auto flood = connectTablet();
    axQueue.pause();  // Pro Tools has not caught up with any of it yet
    for (int i = 0; i < 5000; ++i)
        flood->feed(frame(3, "looprecord"));
    flood->finishSending();
    scheduler.runUntilIdle();
    auto next = connectTablet();
    next->feed(frame(3, "preroll:1"));
    scheduler.runUntilIdle();
    axQueue.resume();
    scheduler.runUntilIdle();
    EXPECT_EQ(statusTexts(*next).back(), "roll:ok");
}

TEST_F(WorkQueuesTest, AHelloFloodLeavesOneRebuildAndAFewShortLogLines) {
    startListening();
    auto tablet = connectTablet();
    mainQueue.pause();  // the main thread waits in an alert
    for (int i = 0; i < 20000; ++i)
        tablet->feed(frame(1, i % 2 == 0 ? "" : std::string(300, 'n')));
    scheduler.runUntilIdle();
    EXPECT_EQ(mainQueue.pending(), 1u);
    mainQueue.resume();
    scheduler.runUntilIdle();
    const std::string shortName = std::string(bridge::maxTabletNameCharacters, 'n') + "…";
    EXPECT_EQ(bridge->visibleState().ipadName, shortName);

    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 5u) << "a window's worth";
    EXPECT_EQ(lines[0], "iPad connected: ");
    EXPECT_EQ(lines[1], "iPad connected: " + shortName);
    scheduler.advance(std::chrono::seconds(1));
    EXPECT_EQ(log.lines().back(), "19995 more lines about the tablet not logged")
        << "then how many were held back";
}

}  // namespace
