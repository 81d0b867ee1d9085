// Starts the agent the way a desktop session starts the autostart entry's program at login:
// nothing on standard input, output or error, in the graphical session. Its status item must
// reach the panel and its log lines the system journal. The journal is a systemd-journald of
// the test's own, in a mount namespace where /run and the journal's folders are private.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "desktop_services.hpp"
#include "integration/common.hpp"
#include "status_notifier_host.hpp"

namespace {

using integration::agentPath;
const std::string journald = "/lib/systemd/systemd-journald";

// Runs in the private mount namespace: journald, the agent with nothing attached, and
// journalctl once the agent has logged its registration with the panel.
const char* loginScript = R"sh(
mount -t tmpfs tmpfs /run || exit 2
mkdir -p /run/systemd/journal /run/log
[ -d /var/log/journal ] && mount -t tmpfs tmpfs /var/log/journal
# journald wants the cgroup tree, which a network namespace's own /sys lacks.
mountpoint -q /sys/fs/cgroup || mount -t cgroup2 none /sys/fs/cgroup
"$JOURNALD" >/dev/null 2>&1 &
journal=$!
# Stopped or failing half-way, the script leaves nothing of its own running.
trap 'kill $agent $journal 2>/dev/null' EXIT
trap 'exit 1' TERM
for i in $(seq 100); do [ -S /run/systemd/journal/socket ] && break; sleep 0.05; done
"$AGENT" </dev/null >/dev/null 2>&1 &
agent=$!
until journalctl -t "Brisvane Velmora" -o cat --no-pager 2>/dev/null |
        grep -q "Status item registered with the panel"; do
    [ $SECONDS -gt 20 ] && break
    sleep 0.1
done
journalctl -t "Brisvane Velmora" -o cat --no-pager
kill $agent; wait $agent
echo "agent exit $?"
)sh";

using integration::fileText;

TEST(LoginStart, TheItemReachesThePanelAndTheLogTheJournal) {
    integration::PrivateDesktop desktop;
    std::string missing;
    if (!desktop.ready())
        missing = desktop.problem();
    else if (::access(journald.c_str(), X_OK) != 0)
        missing = journald + " is not installed";
    else if (::geteuid() != 0)
        missing = "a private journal needs root for its mount namespace";
    if (!missing.empty()) {
        if (integration::inCi())
            FAIL() << missing;
        GTEST_SKIP() << missing;
    }
    integration::StatusNotifierHost host(desktop.busAddress());
    ASSERT_TRUE(host.ownsWatcher(5));
    testing_support::TemporaryFolder home;
    std::vector<std::string> overrides = desktop.environment();
    overrides.insert(overrides.end(),
                     {"HOME=" + home.path(), "XDG_CONFIG_HOME=" + (home / ".config"),
                      "XDG_DATA_HOME=" + (home / ".local/share"), "JACK_NO_START_SERVER=1",
                      "AGENT=" + agentPath, "JOURNALD=" + journald});
    integration::ChildProcess login(
        {"unshare", "--mount", "--propagation", "private", "bash", "-c", loginScript},
        integration::environmentWith(overrides, {"WAYLAND_DISPLAY", "XDG_RUNTIME_DIR"}),
        home / "login.log");

    const auto status = login.waitForExit(60);
    ASSERT_TRUE(status.has_value());
    const std::string output = fileText(home / "login.log");
    EXPECT_TRUE(host.registeredItem(1).has_value()) << output;
    // What the session never shows anywhere is in the journal under the program's name.
    EXPECT_NE(output.find("Status item registered with the panel"), std::string::npos) << output;
    EXPECT_NE(output.find("agent exit 0"), std::string::npos) << output;
}

}  // namespace
