// The status item in an XEmbed system tray, for sessions whose tray shows no
// StatusNotifierItems: an icon docked in a tray manager of the test's own on Xvfb, its GTK menu
// read from its widgets and driven with real X input; and the built agent, started where no
// panel host runs, falling back to that tray, or to its log when there is no tray either.

#include <gtest/gtest.h>
// After GoogleTest, and without the X11 macros that clash with its names.
#include <gtk/gtk.h>
#undef None
#undef Bool
#undef Status

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "agent_log.hpp"
#include "desktop_services.hpp"
#include "integration/common.hpp"
#include "platform/linux/desktop/glib_queue.hpp"
#include "platform/linux/desktop/xembed_tray_bar.hpp"
#include "status_notifier_host.hpp"

namespace {

using namespace std::chrono_literals;
using platform::MenuAction;
using platform::MenuLine;

using integration::fileText;
using integration::iconFolder;
using integration::waitUntil;

// Waits for `condition` while serving the default main context, which the test process's own
// GTK widgets need.
bool waitServingMainContext(const std::function<bool()>& condition,
                            std::chrono::milliseconds limit) {
    return waitUntil(
        [&] {
            while (g_main_context_iteration(nullptr, FALSE) != FALSE) {
            }
            return condition();
        },
        limit);
}

// The test tray manager on the desktop's display; what it reports goes to a file.
class TrayManager {
  public:
    TrayManager(const integration::PrivateDesktop& desktop,
                const testing_support::TemporaryFolder& folder)
        : output_(folder / "tray.out"),
          process_({VELMORA_TEST_TRAY},
                   integration::environmentWith({"DISPLAY=" + desktop.display()}), output_) {}

    bool ready() {
        return waitUntil([&] { return fileText(output_).rfind("tray ", 0) == 0; }, 10s);
    }

    // The window of the first icon that asked to dock, waiting for it at most `limit`.
    std::string docked(std::chrono::milliseconds limit, bool spin = false) {
        std::string window;
        const auto asked = [&] {
            std::istringstream lines(fileText(output_));
            for (std::string line; std::getline(lines, line);) {
                if (line.rfind("dock ", 0) == 0) {
                    window = std::to_string(std::stoul(line.substr(5), nullptr, 16));
                    return true;
                }
            }
            return false;
        };
        if (spin)
            waitServingMainContext(asked, limit);
        else
            waitUntil(asked, limit);
        return window;
    }

    // Whether the icon `window` (decimal) has left the tray within `limit`.
    bool left(const std::string& window, std::chrono::milliseconds limit) {
        return waitUntil(
            [&] {
                std::istringstream lines(fileText(output_));
                for (std::string line; std::getline(lines, line);) {
                    if (line.rfind("gone ", 0) == 0 &&
                        std::to_string(std::stoul(line.substr(5), nullptr, 16)) == window)
                        return true;
                }
                return false;
            },
            limit);
    }

    // Ends the tray the way a crash does: the icons' windows go with it.
    void crash() {
        ::kill(process_.pid(), SIGKILL);
        process_.waitForExit(10);
    }

  private:
    std::string output_;
    integration::ChildProcess process_;
};

// A menu line as the user sees it.
struct ShownLine {
    bool separator = false;
    std::string text;
    bool enabled = false;
    bool bold = false;
    std::string accelerator;  // "Ctrl+Q"

    bool operator==(const ShownLine&) const = default;
};

std::ostream& operator<<(std::ostream& out, const ShownLine& line) {
    if (line.separator)
        return out << "---";
    return out << '"' << line.text << '"' << (line.enabled ? "" : " disabled")
               << (line.bold ? " bold" : "") << ' ' << line.accelerator;
}

// The one GTK menu in this process.
GtkWidget* findMenu() {
    GtkWidget* menu = nullptr;
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* window = toplevels; window != nullptr; window = window->next) {
        GtkWidget* child = gtk_bin_get_child(GTK_BIN(window->data));
        if (child != nullptr && GTK_IS_MENU(child))
            menu = child;
    }
    g_list_free(toplevels);
    return menu;
}

std::vector<ShownLine> shownLines(GtkWidget* menu) {
    std::vector<ShownLine> shown;
    GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
    for (GList* child = children; child != nullptr; child = child->next) {
        auto* widget = GTK_WIDGET(child->data);
        ShownLine line;
        if (GTK_IS_SEPARATOR_MENU_ITEM(widget)) {
            line.separator = true;
            shown.push_back(line);
            continue;
        }
        GtkWidget* label = gtk_bin_get_child(GTK_BIN(widget));
        line.text = gtk_label_get_text(GTK_LABEL(label));
        line.enabled = gtk_widget_get_sensitive(widget) != FALSE;
        line.bold = std::string(gtk_label_get_label(GTK_LABEL(label))).rfind("<b>", 0) == 0 &&
                    gtk_label_get_use_markup(GTK_LABEL(label)) != FALSE;
        guint key = 0;
        GdkModifierType modifiers{};
        gtk_accel_label_get_accel(GTK_ACCEL_LABEL(label), &key, &modifiers);
        if (key != 0) {
            gchar* name = gtk_accelerator_get_label(key, modifiers);
            line.accelerator = name;
            g_free(name);
        }
        shown.push_back(line);
    }
    g_list_free(children);
    return shown;
}

MenuLine text(std::string words, bool enabled = false, MenuAction action = MenuAction::none) {
    MenuLine line;
    line.text = std::move(words);
    line.enabled = enabled;
    line.action = action;
    return line;
}

MenuLine separator() {
    MenuLine line;
    line.separator = true;
    return line;
}

std::vector<MenuLine> menuWith(const std::string& status) {
    MenuLine header = text("Velmora by Brisvane");
    header.bold = true;
    MenuLine quit = text("Quit Velmora by Brisvane", true, MenuAction::terminate);
    quit.keyEquivalent = "q";
    return {header,
            text(status),
            separator(),
            text("Allow counter switching (Accessibility)…", true, MenuAction::openAccessibility),
            separator(),
            quit};
}

std::vector<ShownLine> shownWith(const std::string& status) {
    return {{false, "Velmora by Brisvane", false, true, ""},
            {false, status, false, false, ""},
            {true, "", false, false, ""},
            {false, "Allow counter switching (Accessibility)…", true, false, ""},
            {true, "", false, false, ""},
            {false, "Quit Velmora by Brisvane", true, false, "Ctrl+Q"}};
}

TEST(XembedTrayIcon, DocksShowsTheMenuLinesAndQuitIsChosenWithRealInput) {
    const auto& desktop = integration::gtkDesktop();
    VELMORA_REQUIRE_DESKTOP(desktop);
    ASSERT_NE(gdk_display_get_default(), nullptr) << "GTK could not open " << desktop.display();
    testing_support::TemporaryFolder folder;
    TrayManager tray(desktop, folder);
    ASSERT_TRUE(tray.ready());
    EXPECT_TRUE(platform::linux_backend::xembedTrayPresent());

    platform::linux_backend::GlibQueue mainQueue("main", nullptr);
    platform::linux_backend::XembedTrayBar bar(iconFolder, mainQueue);
    std::vector<MenuAction> chosen;
    auto item = bar.statusItem([&](MenuAction action) { chosen.push_back(action); });
    item->setTitle("QX ○");
    item->setToolTip("Velmora by Brisvane");
    // An underscore is text, not an access key.
    item->setMenu(menuWith("iPad connected: Studio_Pad"));

    const std::string icon = tray.docked(10s, true);
    ASSERT_FALSE(icon.empty()) << "the icon never asked the tray to dock it";
    std::string name;
    ASSERT_TRUE(desktop.xdotool({"getwindowname", icon}, &name));
    EXPECT_EQ(name, "QX ○\n");
    GtkWidget* menu = findMenu();
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(shownLines(menu), shownWith("iPad connected: Studio_Pad"));

    // A right click on the docked icon opens the menu.
    std::thread click([&] {
        desktop.xdotool({"mousemove", "--window", icon, "8", "8", "click", "3"});
    });
    const bool opened =
        waitServingMainContext([&] { return gtk_widget_get_mapped(menu) != FALSE; }, 10s);
    click.join();
    ASSERT_TRUE(opened);

    // A rebuild while the menu is open changes its lines in place, and it stays open.
    item->setMenu(menuWith("Waiting for the iPad app…"));
    EXPECT_EQ(findMenu(), menu);
    EXPECT_TRUE(gtk_widget_get_mapped(menu));
    EXPECT_EQ(shownLines(menu), shownWith("Waiting for the iPad app…"));

    // Up from nothing selected is the last line, Quit.
    std::thread keys([&] {
        desktop.xdotool({"key", "Up"});
        desktop.xdotool({"key", "Return"});
    });
    const bool quit = waitServingMainContext([&] { return !chosen.empty(); }, 10s);
    keys.join();
    ASSERT_TRUE(quit);
    EXPECT_EQ(chosen, std::vector<MenuAction>{MenuAction::terminate});
    EXPECT_FALSE(gtk_widget_get_mapped(menu));
}

// Answers the move-to-Applications dialog "not now" with the Escape key.
void dismissDialog(const integration::PrivateDesktop& desktop) {
    const std::string window = desktop.agentDialog();
    ASSERT_FALSE(window.empty());
    ASSERT_TRUE(desktop.xdotool({"windowfocus", "--sync", window, "key", "Escape"}));
}

// Whether the agent's log, wherever it goes, holds `words` within `limit`.
bool logHas(const integration::ChildProcess& agent, const testing_support::TemporaryFolder& home,
            const std::string& words, std::chrono::milliseconds limit) {
    return waitUntil(
        [&] {
            return integration::agentLog(agent.pid(), home / "agent.log").find(words) !=
                   std::string::npos;
        },
        limit);
}

std::string logOf(const integration::ChildProcess& agent,
                  const testing_support::TemporaryFolder& home) {
    return integration::agentLog(agent.pid(), home / "agent.log");
}

// Whether the agent shows a window as large as its menu: nothing else of it is open then.
bool menuShown(const integration::PrivateDesktop& desktop, pid_t agent) {
    std::string windows;
    desktop.xdotool({"search", "--onlyvisible", "--pid", std::to_string(agent)}, &windows);
    std::istringstream ids(windows);
    for (std::string id; std::getline(ids, id);) {
        std::string geometry;
        desktop.xdotool({"getwindowgeometry", "--shell", id}, &geometry);
        const auto height = geometry.find("HEIGHT=");
        if (height != std::string::npos && std::stoi(geometry.substr(height + 7)) >= 100)
            return true;
    }
    return false;
}

TEST(TrayFallback, WithoutAPanelHostTheAgentDocksInTheTrayAndItsQuitEndsIt) {
    integration::PrivateDesktop desktop;
    VELMORA_REQUIRE_DESKTOP(desktop);
    testing_support::TemporaryFolder home;
    TrayManager tray(desktop, home);
    ASSERT_TRUE(tray.ready());
    auto agent = integration::startAgentOnDesktop(desktop, home);
    dismissDialog(desktop);

    const std::string icon = tray.docked(30s);
    ASSERT_FALSE(icon.empty()) << fileText(home / "agent.log");
    std::string name;
    ASSERT_TRUE(desktop.xdotool({"getwindowname", icon}, &name));
    EXPECT_EQ(name, "QX ○\n");
    EXPECT_TRUE(logHas(agent, home,
                       "No panel shows status items: nothing owns org.kde.StatusNotifierWatcher",
                       10s))
        << logOf(agent, home);
    EXPECT_TRUE(logHas(agent, home, "it shows in the system tray (XEmbed) instead", 10s))
        << logOf(agent, home);

    ASSERT_TRUE(desktop.xdotool({"mousemove", "--window", icon, "8", "8", "click", "3"}));
    ASSERT_TRUE(waitUntil([&] { return menuShown(desktop, agent.pid()); }, 10s));
    ASSERT_TRUE(desktop.xdotool({"key", "Up"}));
    ASSERT_TRUE(desktop.xdotool({"key", "Return"}));
    const auto status = agent.waitForExit(10);
    ASSERT_TRUE(status.has_value()) << "Quit in the tray's menu ends the agent";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0)
        << *status << fileText(home / "agent.log");
}

TEST(TrayFallback, AWatcherWithoutAHostCountsAsNoPanel) {
    integration::PrivateDesktop desktop;
    VELMORA_REQUIRE_DESKTOP(desktop);
    integration::StatusNotifierHost watcher(desktop.busAddress(), false);
    ASSERT_TRUE(watcher.ownsWatcher(5));
    testing_support::TemporaryFolder home;
    TrayManager tray(desktop, home);
    ASSERT_TRUE(tray.ready());
    auto agent = integration::startAgentOnDesktop(desktop, home);
    dismissDialog(desktop);
    EXPECT_TRUE(watcher.registeredItem(30).has_value()) << "it registers all the same";
    EXPECT_FALSE(tray.docked(30s).empty()) << fileText(home / "agent.log");
    EXPECT_TRUE(logHas(agent, home, "the StatusNotifierWatcher has no host registered", 10s))
        << logOf(agent, home);
}

TEST(TrayFallback, APanelStartingLaterTakesTheItemAndTheTrayIconGoes) {
    integration::PrivateDesktop desktop;
    VELMORA_REQUIRE_DESKTOP(desktop);
    testing_support::TemporaryFolder home;
    TrayManager tray(desktop, home);
    ASSERT_TRUE(tray.ready());
    auto agent = integration::startAgentOnDesktop(desktop, home);
    dismissDialog(desktop);
    const std::string icon = tray.docked(30s);
    ASSERT_FALSE(icon.empty()) << fileText(home / "agent.log");

    integration::StatusNotifierHost panel(desktop.busAddress());
    ASSERT_TRUE(panel.ownsWatcher(5));
    const auto service = panel.registeredItem(10);
    ASSERT_TRUE(service.has_value()) << fileText(home / "agent.log");
    EXPECT_TRUE(tray.left(icon, 10s)) << "never two icons: " << fileText(home / "agent.log");
    const auto item = panel.readItem(*service);
    ASSERT_TRUE(item.has_value());
    EXPECT_EQ(item->title, "QX ○");
    EXPECT_TRUE(logHas(agent, home, "A panel shows the status item now", 10s))
        << logOf(agent, home);
}

TEST(TrayFallback, ATrayThatCrashesLeavesTheAgentRunningAndTheNextTrayGetsTheIcon) {
    integration::PrivateDesktop desktop;
    VELMORA_REQUIRE_DESKTOP(desktop);
    testing_support::TemporaryFolder home;
    testing_support::TemporaryFolder nextTrayFolder;
    auto tray = std::make_unique<TrayManager>(desktop, home);
    ASSERT_TRUE(tray->ready());
    auto agent = integration::startAgentOnDesktop(desktop, home);
    dismissDialog(desktop);
    ASSERT_FALSE(tray->docked(30s).empty()) << fileText(home / "agent.log");

    tray->crash();
    TrayManager nextTray(desktop, nextTrayFolder);
    ASSERT_TRUE(nextTray.ready());
    const std::string icon = nextTray.docked(20s);
    ASSERT_FALSE(icon.empty()) << fileText(home / "agent.log");
    EXPECT_FALSE(agent.waitForExit(0).has_value()) << fileText(home / "agent.log");
    std::string name;
    ASSERT_TRUE(desktop.xdotool({"getwindowname", icon}, &name));
    EXPECT_EQ(name, "QX ○\n");
}

TEST(TrayFallback, WithoutAPanelHostATrayOrATerminalTheStateGoesToTheLog) {
    integration::PrivateDesktop desktop;
    VELMORA_REQUIRE_DESKTOP(desktop);
    testing_support::TemporaryFolder home;
    auto agent = integration::startAgentOnDesktop(desktop, home);
    dismissDialog(desktop);
    EXPECT_TRUE(logHas(agent, home, "No panel shows status items", 30s)) << logOf(agent, home);
    ASSERT_TRUE(logHas(agent, home, "it shows in this log instead", 30s)) << logOf(agent, home);
    // The compact state line follows, with the title and the menu's texts.
    EXPECT_TRUE(logHas(agent, home, "QX ○ | Velmora by Brisvane | ", 10s)) << logOf(agent, home);
    EXPECT_TRUE(logHas(agent, home, " | Quit Velmora by Brisvane", 10s)) << logOf(agent, home);
}

}  // namespace
