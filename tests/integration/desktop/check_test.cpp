// `--check` of the built agent in a table of set-ups, each made of real servers of the test's
// own: a JACK server, the private Avahi of the tests' namespace, a private desktop with or
// without a panel host and an accessibility bus launcher, and a network namespace with one
// address besides loopback. Each set-up gives its ✓ and ✗ lines and exit status, and the check
// leaves the home folder as it found it.

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <sstream>
#include <thread>

#include "desktop_services.hpp"
#include "integration/common.hpp"
#include "integration/midi/jack_test_server.hpp"
#include "status_notifier_host.hpp"

namespace {

using namespace std::chrono_literals;

using integration::agentPath;
using integration::fileText;

// The accessibility bus launcher as the desktop runs it (org.a11y.Bus), with its switch.
class AccessibilityLauncher {
  public:
    AccessibilityLauncher(const std::string& busAddress, bool enabled) : enabled_(enabled) {
        context_ = g_main_context_new();
        loop_ = g_main_loop_new(context_, FALSE);
        std::promise<void> started;
        thread_ = std::thread([this, busAddress, &started] {
            g_main_context_push_thread_default(context_);
            bus_ = g_dbus_connection_new_for_address_sync(
                busAddress.c_str(),
                static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                  G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                nullptr, nullptr, nullptr);
            if (bus_ != nullptr) {
                GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(xml, nullptr);
                static const GDBusInterfaceVTable bus{&methodCalled, nullptr, nullptr, {}};
                static const GDBusInterfaceVTable status{nullptr, &propertyRead, nullptr, {}};
                g_dbus_connection_register_object(bus_, "/org/a11y/bus", node->interfaces[0], &bus,
                                                  this, nullptr, nullptr);
                g_dbus_connection_register_object(bus_, "/org/a11y/bus", node->interfaces[1],
                                                  &status, this, nullptr, nullptr);
                g_dbus_node_info_unref(node);
                GVariant* reply = g_dbus_connection_call_sync(
                    bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                    "RequestName", g_variant_new("(su)", "org.a11y.Bus", 0u), G_VARIANT_TYPE("(u)"),
                    G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
                if (reply != nullptr)
                    g_variant_unref(reply);
            }
            started.set_value();
            g_main_loop_run(loop_);
            g_main_context_pop_thread_default(context_);
        });
        started.get_future().wait();
    }
    ~AccessibilityLauncher() {
        g_main_loop_quit(loop_);
        thread_.join();
        if (bus_ != nullptr) {
            g_dbus_connection_close_sync(bus_, nullptr, nullptr);
            g_object_unref(bus_);
        }
        g_main_loop_unref(loop_);
        g_main_context_unref(context_);
    }
    AccessibilityLauncher(const AccessibilityLauncher&) = delete;
    AccessibilityLauncher& operator=(const AccessibilityLauncher&) = delete;

  private:
    static constexpr const char* xml = R"(<node>
      <interface name="org.a11y.Bus"><method name="GetAddress"><arg type="s" direction="out"/></method></interface>
      <interface name="org.a11y.Status"><property name="IsEnabled" type="b" access="readwrite"/></interface>
    </node>)";

    static void methodCalled(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                             const gchar*, GVariant*, GDBusMethodInvocation* invocation, gpointer) {
        g_dbus_method_invocation_return_value(invocation,
                                              g_variant_new("(s)", "unix:path=/nonexistent"));
    }
    static GVariant* propertyRead(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                  const gchar*, GError**, gpointer data) {
        return g_variant_new_boolean(static_cast<AccessibilityLauncher*>(data)->enabled_);
    }

    const bool enabled_;
    GMainContext* context_ = nullptr;
    GMainLoop* loop_ = nullptr;
    GDBusConnection* bus_ = nullptr;
    std::thread thread_;
};

// Every file under `folder` with its contents (and every folder), to compare before and after.
std::map<std::string, std::string> snapshot(const std::string& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        struct stat status {};
        ::lstat(entry.path().c_str(), &status);
        const std::string kind = entry.is_directory() ? "folder" : fileText(entry.path());
        files[entry.path().string()] = kind + " mode " + std::to_string(status.st_mode) +
                                       " mtime " + std::to_string(status.st_mtim.tv_sec) + "." +
                                       std::to_string(status.st_mtim.tv_nsec);
    }
    return files;
}

const std::string anyAgent = "Agent";

struct CheckCase {
    const char* name;
    bool jack;
    bool avahi;
    bool accessibility;  // the launcher's switch; the launcher runs in every case
    bool panel;
    std::vector<std::string> lines;  // the start of each line, in order
    int status;
};

class CheckTest : public testing::TestWithParam<CheckCase> {};

TEST_P(CheckTest, SaysWhatIsThereAndWhatIsMissingAndChangesNothing) {
    const CheckCase& setUp = GetParam();
    if (::geteuid() != 0) {
        if (integration::inCi())
            FAIL() << "needs root for a network namespace";
        GTEST_SKIP() << "needs root for a network namespace";
    }
    integration::PrivateDesktop desktop;
    VELMORA_REQUIRE_DESKTOP(desktop);
    jack_integration::JackTestServer jack;
    if (setUp.jack) {
        const auto started = jack.start();
        if (!started.ok()) {
            if (integration::inCi())
                FAIL() << "no JACK server";
            GTEST_SKIP() << "no JACK server";
        }
    }
    const char* systemBus = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
    if (setUp.avahi && systemBus == nullptr) {
        if (integration::inCi())
            FAIL() << "no private Avahi (scripts/services/avahi-netns)";
        GTEST_SKIP() << "no private Avahi (scripts/services/avahi-netns)";
    }
    std::unique_ptr<integration::StatusNotifierHost> panel;
    if (setUp.panel) {
        panel = std::make_unique<integration::StatusNotifierHost>(desktop.busAddress());
        ASSERT_TRUE(panel->ownsWatcher(5));
    }
    AccessibilityLauncher accessibility(desktop.busAddress(), setUp.accessibility);

    // The home of a user who has run the agent before: a login entry that starts it.
    testing_support::TemporaryFolder home;
    testing_support::TemporaryFolder runtime;  // no PipeWire in it
    home.write(".config/autostart/com.brisvane.velmora.desktop",
               "[Desktop Entry]\nType=Application\nName=Velmora by Brisvane\nExec=\"" + agentPath +
                   "\"\n");
    home.write(".config/keep", "the user's own file\n");
    const auto before = snapshot(home.path());

    std::vector<std::string> overrides = desktop.environment();
    overrides.insert(
        overrides.end(),
        {"HOME=" + home.path(), "XDG_CONFIG_HOME=" + (home / ".config"),
         "XDG_DATA_HOME=" + (home / ".local/share"), "XDG_RUNTIME_DIR=" + runtime.path(),
         "JACK_NO_START_SERVER=1", "XDG_CURRENT_DESKTOP=GNOME"});
    if (!setUp.jack)
        overrides.push_back("JACK_DEFAULT_SERVER=velmora-check-no-such-server");
    if (!setUp.avahi)
        overrides.push_back("DBUS_SYSTEM_BUS_ADDRESS=unix:path=" + (runtime / "no-system-bus"));
    // A network namespace of the check's own with one address besides loopback, as on a
    // computer on a home network; JACK and the buses are reached through the file system.
    const std::string script =
        "ip link set lo up && ip link add velmora0 type veth peer name velmora1 && "
        "ip addr add 198.51.100.7/24 dev velmora0 && ip link set velmora1 up && "
        "ip link set velmora0 up && "
        "exec \"$0\" --check";
    testing_support::TemporaryFolder outputs;
    integration::ChildProcess check({"unshare", "--net", "sh", "-c", script, agentPath},
                                    integration::environmentWith(overrides), outputs / "check.out");
    const auto status = check.waitForExit(30);
    ASSERT_TRUE(status.has_value()) << "--check did not end";
    const std::string printed = fileText(outputs / "check.out");
    ASSERT_TRUE(WIFEXITED(*status)) << printed;
    EXPECT_EQ(WEXITSTATUS(*status), setUp.status) << printed;

    std::vector<std::string> lines;
    std::istringstream text(printed);
    for (std::string line; std::getline(text, line);)
        lines.push_back(line);
    ASSERT_EQ(lines.size(), setUp.lines.size()) << printed;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (setUp.lines[i] == anyAgent) {
            // Other agents may run on this machine, as this user: either answer is right.
            EXPECT_TRUE(lines[i].rfind("✓ Agent: running: process ", 0) == 0 ||
                        lines[i] ==
                            "✗ Agent: not running — fix: start it: velmora, or from the "
                            "desktop's menu")
                << lines[i];
            continue;
        }
        EXPECT_EQ(lines[i].rfind(setUp.lines[i], 0), 0u) << lines[i];
    }
    // A ✗ says how to mend it; a ✓ does not.
    for (const auto& line : lines)
        EXPECT_EQ(line.rfind("✗", 0) == 0, line.find(" — fix: ") != std::string::npos) << line;

    EXPECT_EQ(snapshot(home.path()), before) << "--check changed the home folder";
}

const std::string midiOk = "✓ MIDI server: a JACK server answers";
const std::string midiMissing = "✗ MIDI server: no JACK server and no PipeWire";
const std::string dnsSdOk = "✓ DNS-SD: ";
const std::string dnsSdMissing = "✗ DNS-SD: the Avahi daemon does not answer";
const std::string network = "✓ Network: port ";
const std::string accessibilityOn = "✓ Accessibility: the accessibility bus is there, switched on";
const std::string accessibilityOff =
    "✗ Accessibility: the accessibility bus is there, switched off";
const std::string panelShown = "✓ Desktop: a panel shows status items";
const std::string panelMissing = "✗ Desktop: no panel, tray or notification server";
const std::string loginEntry = "✓ Login entry: ";
const std::string noAgent = anyAgent;

INSTANTIATE_TEST_SUITE_P(
    SetUps, CheckTest,
    testing::Values(
        CheckCase{"EverythingPresent",
                  true,
                  true,
                  true,
                  true,
                  {midiOk, dnsSdOk, network, accessibilityOn, panelShown, loginEntry, noAgent},
                  0},
        CheckCase{"NoDnsSdDaemon",
                  true,
                  false,
                  true,
                  true,
                  {midiOk, dnsSdMissing, network, accessibilityOn, panelShown, loginEntry, noAgent},
                  1},
        CheckCase{"NoMidiServer",
                  false,
                  true,
                  true,
                  true,
                  {midiMissing, dnsSdOk, network, accessibilityOn, panelShown, loginEntry, noAgent},
                  1},
        CheckCase{"AccessibilityOff",
                  true,
                  true,
                  false,
                  true,
                  {midiOk, dnsSdOk, network, accessibilityOff, panelShown, loginEntry, noAgent},
                  0},
        CheckCase{"NoPanelHost",
                  true,
                  true,
                  true,
                  false,
                  {midiOk, dnsSdOk, network, accessibilityOn, panelMissing, loginEntry, noAgent},
                  0}),
    [](const testing::TestParamInfo<CheckCase>& param) { return std::string(param.param.name); });

}  // namespace
