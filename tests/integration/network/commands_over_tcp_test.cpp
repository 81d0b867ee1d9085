#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "bridge_over_asio.hpp"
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
    // A slow Pro Tools: the press takes a while, long enough for another tablet to take over.
    auto flip = proTools.loopRecord->onPress;
    std::atomic<bool> pressing{false};
    proTools.loopRecord->onPress = [flip, &pressing](testing_support::ModelElement& self) {
        pressing = true;
        std::this_thread::sleep_for(500ms);
        flip(self);
    };
    auto first = greetedTablet();
    ASSERT_TRUE(first->sendFrame(3, "looprecord"));
    // The command is under way in Pro Tools before the other tablet comes.
    for (int i = 0; i < 1000 && !pressing; ++i)
        std::this_thread::sleep_for(5ms);
    ASSERT_TRUE(pressing);
    auto second = greetedTablet();
    EXPECT_TRUE(awaitStatus(*second, "looprecord:on"));
    for (const auto& frame : first->framesSeenWhileWaiting()) {
        EXPECT_NE(frame.payload, "looprecord:on");
    }
}

}  // namespace
