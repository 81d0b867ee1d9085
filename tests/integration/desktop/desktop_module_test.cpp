// The desktop surface is a module the agent loads only in a graphical session: what the built
// agent maps, read from /proc/PID/maps, with and without a desktop, and with the module gone.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "desktop_services.hpp"
#include "integration/common.hpp"

namespace {

using namespace std::chrono_literals;

using integration::fileText;
using integration::waitUntil;

std::string maps(pid_t pid) {
    return fileText("/proc/" + std::to_string(pid) + "/maps");
}

bool running(pid_t pid) {
    return std::filesystem::exists("/proc/" + std::to_string(pid) + "/maps") &&
           fileText("/proc/" + std::to_string(pid) + "/stat").find(") Z") == std::string::npos;
}

const std::string menuLogged = "| Velmora by Brisvane |";

TEST(DesktopModule, AnAgentWithoutADesktopMapsNoToolkit) {
    testing_support::TemporaryFolder home;
    integration::ChildProcess agent(
        {VELMORA_BUNDLE_DIR "/Contents/MacOS/Brisvane Velmora"},
        integration::environmentWith(
            {"HOME=" + home.path(), "XDG_CONFIG_HOME=" + (home / ".config"),
             "XDG_DATA_HOME=" + (home / ".local/share"), "JACK_NO_START_SERVER=1"},
            {"DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR"}),
        home / "agent.log");
    // Its menu in the log: it has started its surface.
    ASSERT_TRUE(waitUntil(
        [&] { return fileText(home / "agent.log").find(menuLogged) != std::string::npos; }, 30s))
        << fileText(home / "agent.log");
    const std::string mapped = maps(agent.pid());
    EXPECT_EQ(mapped.find("libgtk-3"), std::string::npos);
    EXPECT_EQ(mapped.find("libgdk-3"), std::string::npos);
    EXPECT_EQ(mapped.find("velmora-desktop.so"), std::string::npos);
}

TEST(DesktopModule, AnAgentOnADesktopLoadsItFromItsBundle) {
    integration::PrivateDesktop desktop;
    VELMORA_REQUIRE_DESKTOP(desktop);
    testing_support::TemporaryFolder home;
    auto agent = integration::startAgentOnDesktop(desktop, home);
    EXPECT_TRUE(waitUntil(
        [&] {
            const std::string mapped = maps(agent.pid());
            return mapped.find(VELMORA_BUNDLE_DIR "/Contents/lib/velmora-desktop.so") !=
                       std::string::npos &&
                   mapped.find("libgtk-3") != std::string::npos;
        },
        30s))
        << fileText(home / "agent.log");
}

TEST(DesktopModule, WithoutTheModuleTheAgentRunsOnAndSaysWhy) {
    integration::PrivateDesktop desktop;
    VELMORA_REQUIRE_DESKTOP(desktop);
    testing_support::TemporaryFolder copies;
    const std::string bundle = copies / "Velmora.app";
    std::filesystem::copy(VELMORA_BUNDLE_DIR, bundle, std::filesystem::copy_options::recursive);
    std::filesystem::remove_all(bundle + "/Contents/lib");
    testing_support::TemporaryFolder home;
    std::vector<std::string> overrides = desktop.environment();
    overrides.insert(overrides.end(),
                     {"HOME=" + home.path(), "XDG_CONFIG_HOME=" + (home / ".config"),
                      "XDG_DATA_HOME=" + (home / ".local/share"), "JACK_NO_START_SERVER=1"});
    integration::ChildProcess agent({bundle + "/Contents/MacOS/Brisvane Velmora"},
                                    integration::environmentWith(overrides, {"XDG_RUNTIME_DIR"}),
                                    home / "agent.log");
    ASSERT_TRUE(waitUntil(
        [&] { return fileText(home / "agent.log").find(menuLogged) != std::string::npos; }, 30s))
        << fileText(home / "agent.log");
    const std::string log = fileText(home / "agent.log");
    EXPECT_NE(log.find("No panel item or dialogs: the desktop module cannot be loaded"),
              std::string::npos)
        << log;
    EXPECT_TRUE(running(agent.pid()));
    EXPECT_EQ(maps(agent.pid()).find("libgtk-3"), std::string::npos);
}

}  // namespace
