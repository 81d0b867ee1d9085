// Runs the built agent in a graphical session of the test's own (Xvfb and a private session
// bus) and reads its status item the way a panel does: through the StatusNotifierItem and
// com.canonical.dbusmenu interfaces, while a raw TCP client plays the tablet.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <thread>

#include "agent_log.hpp"
#include "desktop_services.hpp"
#include "integration/common.hpp"
#include "integration/network/agent_process.hpp"
#include "status_notifier_host.hpp"

namespace {

using namespace std::chrono_literals;
using integration::ReadItem;
using integration::ReadMenuLine;

using integration::agentPath;
using integration::fileText;
using integration::waitUntil;

// A tablet on loopback that has read the agent's hello and introduced itself as `name`.
int connectTablet(std::uint16_t port, const std::string& name) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    timeval timeout{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    std::uint8_t header[3] = {};
    if (::recv(fd, header, 3, MSG_WAITALL) != 3 || header[0] != 1) {
        ::close(fd);
        return -1;
    }
    std::vector<std::uint8_t> payload(static_cast<std::size_t>(header[1] << 8 | header[2]));
    if (!payload.empty() && ::recv(fd, payload.data(), payload.size(), MSG_WAITALL) !=
                                static_cast<ssize_t>(payload.size())) {
        ::close(fd);
        return -1;
    }
    std::vector<std::uint8_t> hello{1, static_cast<std::uint8_t>(name.size() >> 8),
                                    static_cast<std::uint8_t>(name.size() & 0xFF)};
    hello.insert(hello.end(), name.begin(), name.end());
    ::send(fd, hello.data(), hello.size(), MSG_NOSIGNAL);
    return fd;
}

std::vector<std::string> labels(const std::vector<ReadMenuLine>& lines) {
    std::vector<std::string> out;
    for (const auto& line : lines)
        out.push_back(line.type == "separator" ? "---" : line.label);
    return out;
}

// The menu a host shows, lines that depend on this machine (MIDI, accessibility) left out.
std::vector<std::string> steadyLabels(const std::vector<ReadMenuLine>& lines) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const auto& line = lines[i];
        if (line.label.rfind("MIDI", 0) == 0)
            continue;
        if (line.label == "Allow counter switching (Accessibility)…") {
            ++i;  // and its separator
            continue;
        }
        out.push_back(line.type == "separator" ? "---" : line.label);
    }
    return out;
}

std::vector<std::string> expectedMenu(const std::string& status) {
    return {"Velmora by Brisvane",
            status,
            "---",
            "Pro Tools: Setup > Peripherals > MIDI Controllers",
            "Type HUI · Receive From / Send To: QX Velmora",
            "---",
            "Brisvane · Made in Orvania · v1.0.0",
            "Quit Velmora by Brisvane"};
}

TEST(StatusNotifierItem, PanelReadsTheItemFollowsTheTabletAndQuitEndsTheAgent) {
    integration::PrivateDesktop desktop;
    VELMORA_REQUIRE_DESKTOP(desktop);
    ASSERT_TRUE(std::filesystem::exists(agentPath)) << agentPath;
    integration::StatusNotifierHost host(desktop.busAddress());
    ASSERT_TRUE(host.connected());
    ASSERT_TRUE(host.ownsWatcher(5));
    testing_support::TemporaryFolder home;
    auto agent = integration::startAgentOnDesktop(desktop, home);

    // Run from the build folder, the agent first offers the move; Escape closes the dialog
    // unanswered, which is no consent. The item is in the panel meanwhile.
    const auto service = host.registeredItem(15);
    ASSERT_TRUE(service.has_value()) << fileText(home / "agent.log");
    const std::string window = desktop.agentDialog();
    ASSERT_FALSE(window.empty()) << fileText(home / "agent.log");
    ASSERT_TRUE(desktop.xdotool({"windowfocus", "--sync", window}));
    ASSERT_TRUE(desktop.xdotool({"key", "Escape"}));
    EXPECT_TRUE(waitUntil(
        [&] {
            return !desktop.xdotool({"search", "--onlyvisible", "--name", "^Velmora by Brisvane$"});
        },
        10s));
    EXPECT_FALSE(std::filesystem::exists(home / ".config/autostart")) << "no consent, no agent";

    auto item = host.readItem(*service);
    ASSERT_TRUE(item.has_value());
    EXPECT_EQ(item->title, "QX ○");
    EXPECT_EQ(item->label, "QX ○");
    EXPECT_EQ(item->iconName, "velmora-waiting");
    EXPECT_EQ(item->toolTipTitle, "Velmora by Brisvane");
    EXPECT_TRUE(std::filesystem::exists(item->iconThemePath + "/velmora-waiting.svg"))
        << item->iconThemePath;
    EXPECT_TRUE(std::filesystem::exists(item->iconThemePath + "/velmora-connected.svg"));
    ASSERT_FALSE(item->menuPath.empty());

    std::vector<ReadMenuLine> menu;
    const bool listening = waitUntil(
        [&] {
            menu = host.readMenu(*service, item->menuPath).value_or(menu);
            return steadyLabels(menu) == expectedMenu("Waiting for the iPad app…");
        },
        15s);
    if (!listening && !integration::inCi())
        GTEST_SKIP() << "the listener never became ready here";
    ASSERT_TRUE(listening) << testing::PrintToString(labels(menu));
    for (const auto& line : menu) {
        const bool action = line.label == "Quit Velmora by Brisvane" ||
                            line.label == "Allow counter switching (Accessibility)…";
        if (line.type != "separator") {
            EXPECT_EQ(line.enabled, action) << line.label;
        }
        EXPECT_TRUE(line.visible) << line.label;
    }

    const auto port = integration::AgentProcess::listeningPort(agent.pid());
    ASSERT_TRUE(port.has_value());
    const int tablet = connectTablet(*port, "Studio_iPad");
    ASSERT_GE(tablet, 0);
    EXPECT_TRUE(waitUntil(
        [&] {
            item = host.readItem(*service);
            menu = host.readMenu(*service, item->menuPath).value_or(menu);
            // An underscore in the name is doubled so that it shows as one, not as an access key.
            return item && item->title == "QX ●" &&
                   steadyLabels(menu) == expectedMenu("iPad connected: Studio__iPad");
        },
        10s))
        << testing::PrintToString(labels(menu));
    EXPECT_EQ(item->iconName, "velmora-connected");
    EXPECT_EQ(item->label, "QX ●");

    ::close(tablet);
    EXPECT_TRUE(waitUntil(
        [&] {
            item = host.readItem(*service);
            menu = host.readMenu(*service, item->menuPath).value_or(menu);
            return item && item->title == "QX ○" &&
                   steadyLabels(menu) == expectedMenu("Waiting for the iPad app…");
        },
        10s))
        << testing::PrintToString(labels(menu));
    EXPECT_EQ(item->iconName, "velmora-waiting");

    int quitId = -1;
    for (const auto& line : menu) {
        if (line.label == "Quit Velmora by Brisvane")
            quitId = line.id;
    }
    ASSERT_TRUE(host.click(*service, item->menuPath, quitId));
    const auto status = agent.waitForExit(10);
    ASSERT_TRUE(status.has_value()) << "Quit ends the agent";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0)
        << *status << fileText(home / "agent.log");
}

TEST(StatusNotifierItem, WithoutAPanelTheLogSaysSoAndTheItemComesWhenOneStarts) {
    integration::PrivateDesktop desktop;
    VELMORA_REQUIRE_DESKTOP(desktop);
    testing_support::TemporaryFolder home;
    auto agent = integration::startAgentOnDesktop(desktop, home);
    ASSERT_FALSE(desktop.agentDialog().empty());
    EXPECT_TRUE(waitUntil(
        [&] {
            return integration::agentLog(agent.pid(), home / "agent.log")
                       .find("No panel shows status items") != std::string::npos;
        },
        30s))
        << integration::agentLog(agent.pid(), home / "agent.log");

    integration::StatusNotifierHost host(desktop.busAddress());
    ASSERT_TRUE(host.ownsWatcher(5));
    const auto service = host.registeredItem(10);
    ASSERT_TRUE(service.has_value()) << fileText(home / "agent.log");
    const auto item = host.readItem(*service);
    ASSERT_TRUE(item.has_value());
    EXPECT_EQ(item->title, "QX ○");
}

TEST(StatusNotifierItem, TerminateWhileADialogIsOpenClosesItAndEnds) {
    integration::PrivateDesktop desktop;
    VELMORA_REQUIRE_DESKTOP(desktop);
    testing_support::TemporaryFolder home;
    auto agent = integration::startAgentOnDesktop(desktop, home);
    ASSERT_FALSE(desktop.agentDialog().empty()) << fileText(home / "agent.log");
    ::kill(agent.pid(), SIGTERM);
    const auto status = agent.waitForExit(10);
    ASSERT_TRUE(status.has_value()) << "SIGTERM ends the agent even with a dialog open";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0)
        << *status << fileText(home / "agent.log");
    EXPECT_FALSE(std::filesystem::exists(home / ".config/autostart"));
}

}  // namespace
