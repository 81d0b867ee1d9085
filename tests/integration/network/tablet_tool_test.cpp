#include <gtest/gtest.h>

#include <unistd.h>

#include <thread>

#include "bridge_over_asio.hpp"
#include "tablet_tool.hpp"

namespace {

using namespace std::chrono_literals;
using bridge::VisibleState;
using integration::Advertising;
using integration::BridgeOverAsio;
using integration::runTablet;
using integration::startTablet;

// The tool against a real Bridge reached by address, without DNS-SD.
class TabletToolTest : public ::testing::Test {
  protected:
    void SetUp() override {
        agent.start();
        ASSERT_TRUE(agent.waitUntilListening());
        target = "127.0.0.1:" + std::to_string(agent.port());
    }

    BridgeOverAsio agent{"VT " + std::to_string(::getpid()) + " tool", Advertising::scripted};
    std::string target;
};

TEST_F(TabletToolTest, PrintsFramesDecodedAndSendsWhatTheScriptSays) {
    auto run = runTablet({"connect", target},
                         "next hello " + agent.macName + "\nhello Script iPad\nmidi 90 3c 7f\n");
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("] hello \"" + agent.macName + "\""), std::string::npos)
        << run.output;
    // The frames sent before the tool left are handled all the same; the tablet's end then
    // clears the name.
    ASSERT_TRUE(agent.waitUntil(
        [](const bridge::VisibleState& state) { return !state.ipadName.has_value(); }));
    const auto lines = agent.log.lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "iPad connected: Script iPad"), lines.end());
    const auto emitted = integration::runOn(agent.netQueue, [this] { return agent.midi.emitted; });
    ASSERT_EQ(emitted.size(), 1u);
    EXPECT_EQ(emitted[0].second, (std::vector<std::uint8_t>{0x90, 0x3C, 0x7F}));
}

TEST_F(TabletToolTest, GarbageAndUnfinishedFramesEndWithTheAgentClosing) {
    // A header that promises 65535 bytes, then the end of our sending.
    auto run = runTablet({"connect", target}, "raw 00 ff ff 90\nshutdown\nexpect closed\n");
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("closed by agent"), std::string::npos) << run.output;
    EXPECT_TRUE(agent.bridge->visibleState().listening);
}

TEST_F(TabletToolTest, ExitStatusTellsWhatWentWrong) {
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        std::string script;
        int exitCode;
    };
    const Case cases[] = {
        {"no arguments", {}, "", 1},
        {"unknown mode", {"dance"}, "", 1},
        {"bad script line", {"connect", target}, "hello\nsing a song\n", 1},
        {"nobody listening", {"connect", "127.0.0.1:1"}, "", 2},
        {"expectation not met in time", {"connect", target}, "timeout 0.3\nexpect replaced\n", 3},
        {"wrong frame next", {"connect", target}, "next status\n", 3},
        {"send after the connection ended",
         {"connect", target},
         "raw 01\nshutdown\nexpect closed\nhello too late\n",
         4},
        {"no Avahi daemon", {"browse", "--timeout", "1"}, "", 5},
    };
    for (const auto& c : cases) {
        std::vector<std::string> environment;
        if (c.exitCode == 5)
            environment.push_back("DBUS_SYSTEM_BUS_ADDRESS=unix:path=/nonexistent/velmora-bus");
        auto run = runTablet(c.arguments, c.script, environment);
        EXPECT_EQ(run.exitCode, c.exitCode) << c.name << "\n" << run.output;
    }
}

}  // namespace
