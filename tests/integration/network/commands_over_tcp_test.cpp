#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <memory>
#include <thread>

#include "bridge_over_asio.hpp"
#include "support/gate.hpp"
#include "support/pro_tools_model.hpp"
#include "tablet_socket.hpp"

namespace {

using namespace std::chrono_literals;
using integration::BridgeOverAsio;
using integration::TabletSocket;

// Tablet commands over real TCP, carried out on a model Pro Tools.
class CommandsOverTcpTest : public ::testing::Test {
  protected:
    void SetUp() override {
        proTools = testing_support::addProTools(agent.accessibility);
        agent.start();
        ASSERT_TRUE(agent.waitUntilListening());
    }

    std::unique_ptr<TabletSocket> greetedTablet() {
        auto tablet = TabletSocket::connect(agent.port());
        EXPECT_TRUE(tablet);
        if (tablet) {
            const auto hello = tablet->readFrame();
            EXPECT_TRUE(hello && hello->type == 1);
        }
        return tablet;
    }

    // Reads until a status frame with `text` arrives, passing over others; false on timeout.
    static bool awaitStatus(TabletSocket& tablet, const std::string& text,
                            std::chrono::milliseconds timeout = 5s) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            auto frame = tablet.readFrame(left);
            if (!frame)
                return false;
            if (frame->type == 4 && frame->payload == text)
                return true;
        }
        return false;
    }

    BridgeOverAsio agent{"VT " + std::to_string(::getpid()) + " commands",
                         integration::Advertising::scripted};
    testing_support::ProToolsModel proTools;
};

TEST_F(CommandsOverTcpTest, PrerollIsEnteredAndAnsweredOk) {
    auto tablet = greetedTablet();
    ASSERT_TRUE(tablet->sendFrame(3, "preroll:2.5"));
    ASSERT_TRUE(awaitStatus(*tablet, "roll:ok"));
    EXPECT_EQ(proTools.preRoll->text("AXValue"), "0:02.500");
}

TEST_F(CommandsOverTcpTest, LoopRecordFlipsTheMenuItemAndReportsItsNewState) {
    auto tablet = greetedTablet();
    ASSERT_TRUE(tablet->sendFrame(3, "looprecord"));
    ASSERT_TRUE(awaitStatus(*tablet, "looprecord:on"));
    EXPECT_FALSE(proTools.loopRecord->text("AXMenuItemMarkChar").empty());
    ASSERT_TRUE(tablet->sendFrame(3, "looprecord"));
    ASSERT_TRUE(awaitStatus(*tablet, "looprecord:off"));
}

TEST_F(CommandsOverTcpTest, CounterModeIsReportedAfterConnectingAndOnEachChange) {
    auto tablet = greetedTablet();
    ASSERT_TRUE(awaitStatus(*tablet, "counter:bars", 3s));
    // The user switches the counter in Pro Tools itself.
    auto& timecode = *proTools.modes.at("timecode");
    timecode.onPress(timecode);
    EXPECT_TRUE(awaitStatus(*tablet, "counter:timecode", 5s));
}

TEST_F(CommandsOverTcpTest, ReplyGoesToTheNewerTabletThatReplacedTheOneThatAsked) {
    // Pro Tools holds the press until the test lets it go: the other tablet takes over while
    // the command is still under way.
    auto flip = proTools.loopRecord->onPress;
    auto pressed = std::make_shared<testing_support::Gate>();
    auto release = std::make_shared<testing_support::Gate>();
    testing_support::OpenOnExit released(*release);
    proTools.loopRecord->onPress = [flip, pressed, release](testing_support::ModelElement& self) {
        pressed->open();
        release->wait();
        flip(self);
    };
    auto first = greetedTablet();
    ASSERT_TRUE(first->sendFrame(3, "looprecord"));
    ASSERT_TRUE(pressed->wait(10s)) << "the command never reached Pro Tools";
    // Greeted while the press is still held: only then is the press let go.
    auto second = greetedTablet();
    ASSERT_TRUE(second);
    release->open();
    EXPECT_TRUE(awaitStatus(*second, "looprecord:on"));
    // The first tablet was let go, and the reply never went there.
    ASSERT_TRUE(first->waitClosed(10s));
    for (const auto& frame : first->framesSeenWhileWaiting()) {
        EXPECT_NE(frame.payload, "looprecord:on");
    }
}

}  // namespace
