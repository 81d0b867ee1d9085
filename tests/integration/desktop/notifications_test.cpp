// The built agent in a graphical session with neither a panel host nor a tray, and a
// notification server of the test's own on the session bus: the agent tells of itself and of
// the tablet through notifications, each replacing the one before.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "desktop_services.hpp"
#include "integration/common.hpp"
#include "integration/network/agent_process.hpp"
#include "integration/network/tablet_socket.hpp"
#include "notification_server.hpp"

namespace {

using namespace std::chrono_literals;

using integration::fileText;

std::optional<std::uint16_t> waitForPort(pid_t pid, std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (auto port = integration::AgentProcess::listeningPort(pid))
            return port;
        std::this_thread::sleep_for(50ms);
    }
    return std::nullopt;
}

TEST(DesktopNotifications, StartThenTabletComesAndGoesInOneReplacedNotification) {
    integration::PrivateDesktop desktop;
    VELMORA_REQUIRE_DESKTOP(desktop);
    // Markup in the body: the tablet's name must arrive escaped.
    integration::NotificationServer server(desktop.busAddress(), {"body", "body-markup"});
    ASSERT_TRUE(server.connected());
    ASSERT_TRUE(server.ownsName(5));
    testing_support::TemporaryFolder home;
    auto agent = integration::startAgentOnDesktop(desktop, home);

    // Nothing shows the status item: after its wait for a panel, the agent says it runs.
    const auto start = server.waitFor("Velmora by Brisvane is running", 0, 30);
    ASSERT_TRUE(start.has_value()) << fileText(home / "agent.log");
    EXPECT_EQ(start->appName, "Velmora by Brisvane");
    EXPECT_EQ(start->replacesId, 0u);
    EXPECT_NE(start->body.find("For its panel item"), std::string::npos) << start->body;

    const auto port = waitForPort(agent.pid(), 15s);
    if (!port && !integration::inCi())
        GTEST_SKIP() << "the listener never became ready here";
    ASSERT_TRUE(port.has_value()) << fileText(home / "agent.log");
    const std::size_t before = server.received().size();
    auto tablet = integration::TabletSocket::connect(*port);
    ASSERT_TRUE(tablet);
    ASSERT_TRUE(tablet->readFrame().has_value());  // the agent's hello
    ASSERT_TRUE(tablet->sendFrame(1, "Studio <iPad> & Co"));

    const auto connected = server.waitFor("iPad connected: Studio <iPad> & Co", before, 15);
    ASSERT_TRUE(connected.has_value()) << fileText(home / "agent.log");
    EXPECT_EQ(connected->replacesId, start->id) << "the start notice is replaced, not piled on";

    tablet.reset();
    const auto gone = server.waitFor("iPad disconnected: Studio <iPad> & Co", before, 15);
    ASSERT_TRUE(gone.has_value()) << fileText(home / "agent.log");
    EXPECT_EQ(gone->replacesId, connected->id);
    EXPECT_EQ(gone->id, connected->id);

    // One notice per change, in order, each replacing the one before: the placeholder name a
    // tablet has until its hello, then its own, then its leaving. The log keeps its lines.
    const auto notices = server.received();
    std::vector<std::string> tabletSummaries;
    for (std::size_t i = 0; i < notices.size(); ++i) {
        if (i > 0) {
            EXPECT_EQ(notices[i].replacesId, notices[i - 1].id) << notices[i].summary;
        }
        const std::string& summary = notices[i].summary;
        if (summary.rfind("Network:", 0) != 0 && summary.rfind("MIDI:", 0) != 0 &&
            summary != "iPad connected: iPad")
            tabletSummaries.push_back(summary);
    }
    const std::vector<std::string> expected{"Velmora by Brisvane is running",
                                            "iPad connected: Studio <iPad> & Co",
                                            "iPad disconnected: Studio <iPad> & Co"};
    EXPECT_EQ(tabletSummaries, expected);
    const std::string log = fileText(home / "agent.log");
    EXPECT_NE(log.find("QX ● | Velmora by Brisvane | iPad connected: Studio <iPad> & Co"),
              std::string::npos)
        << log;
}

}  // namespace
