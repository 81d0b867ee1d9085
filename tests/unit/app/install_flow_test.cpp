#include "app/install_flow.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

#include "app/desktop_entry.hpp"
#include "app/linux_install_profile.hpp"
#include "app/mac_install_profile.hpp"
#include "platform/linux/files/posix_files.hpp"
#include "platform/property_list.hpp"
#include "support/failing_files.hpp"
#include "support/fake_alerts.hpp"
#include "support/fake_processes.hpp"
#include "support/temporary_folder.hpp"

namespace {

using app::InstallEnd;
using platform::PropertyList;
using testing_support::FakeProcesses;

// A fail as the file backend gives it: the path, and the system's error.
platform::Fail systemFail(const std::string& path, std::errc error) {
    return platform::Fail{path, std::make_error_code(error)};
}

// What differs between the profiles, as the tests need to see it.
struct ProfileCase {
    const char* name;
    std::function<std::unique_ptr<app::InstallProfile>()> make;
    std::string systemAgentFile;  // relative to the root folder
    std::string agentFile;        // relative to the home folder
    // An agent file in the profile's format that starts `arguments`; with `otherKeysChanged`
    // its other settings differ from ours.
    std::function<std::string(const std::vector<std::string>& arguments, bool otherKeysChanged)>
        agentStarting;
    // The launch expected after a move to `destination`.
    std::function<FakeProcesses::Launched(const std::string& destination)> relaunch;
    std::vector<std::string> malformedAgents;
};

std::string plistAgent(const std::vector<std::string>& arguments, bool otherKeysChanged) {
    PropertyList::Array list;
    for (const auto& argument : arguments)
        list.emplace_back(argument);
    return platform::formatPropertyList(PropertyList{PropertyList::Dictionary{
        {"Label", otherKeysChanged ? "someone.else" : "com.brisvane.velmora"},
        {"ProgramArguments", std::move(list)},
        {"RunAtLoad", !otherKeysChanged},
        {"LimitLoadToSessionType", "Aqua"},
    }});
}

std::string desktopAgent(const std::vector<std::string>& arguments, bool otherKeysChanged) {
    std::string exec;
    for (const auto& argument : arguments)
        exec += (exec.empty() ? "\"" : " \"") + argument + "\"";
    return "# written by hand\n[Desktop Entry]\nType=Application\nName=" +
           std::string(otherKeysChanged ? "Renamed" : "Velmora by Brisvane") + "\nExec=" + exec +
           "\n" + (otherKeysChanged ? "Hidden=true\n" : "");
}

const ProfileCase macProfile{
    "mac",
    [] { return std::make_unique<app::MacInstallProfile>(); },
    "Library/LaunchAgents/com.brisvane.velmora.plist",
    "Library/LaunchAgents/com.brisvane.velmora.plist",
    plistAgent,
    [](const std::string& destination) {
        return FakeProcesses::Launched{"/usr/bin/open", {"-n", destination}};
    },
    {
        "",
        "not a property list",
        "<plist><dict><key>ProgramArguments</key></dict></plist>",
        platform::formatPropertyList(PropertyList{PropertyList::Dictionary{}}),
        platform::formatPropertyList(PropertyList{"a string, not a dictionary"}),
        platform::formatPropertyList(PropertyList{PropertyList::Array{"x"}}),
        platform::formatPropertyList(PropertyList{PropertyList::Dictionary{{"Label", "x"}}}),
    }};

const ProfileCase linuxProfile{
    "linux",
    [] { return std::make_unique<app::LinuxInstallProfile>(); },
    "etc/xdg/autostart/com.brisvane.velmora.desktop",
    ".config/autostart/com.brisvane.velmora.desktop",
    desktopAgent,
    [](const std::string& destination) {
        return FakeProcesses::Launched{destination + "/Contents/MacOS/Brisvane Velmora", {}};
    },
    {
        "",
        "not a desktop entry",
        "Exec=/x\n[Desktop Entry]\n",
        "[Desktop Entry]\nType=Application\n",
        "[Desktop Entry]\nExec=\"/unterminated\n",
        "[Other]\nExec=/x\n",
    }};

class InstallFlowTest : public testing::TestWithParam<ProfileCase> {
  protected:
    void SetUp() override {
        std::filesystem::create_directories(root + "/Applications");
        std::filesystem::create_directories(home);
    }

    // Lays out a bundle as the build does, with an executable, a symbolic link and a read-only
    // resource, at `bundle` (absolute).
    void makeBundle(const std::string& bundle) const {
        std::filesystem::create_directories(bundle + "/Contents/MacOS");
        std::filesystem::create_directories(bundle + "/Contents/Resources");
        folder.write(relative(bundle + "/Contents/Info.plist"), infoFor("com.brisvane.velmora"));
        folder.write(relative(executableOf(bundle)), "#!/bin/sh\n");
        ::chmod(executableOf(bundle).c_str(), 0755);
        folder.write(relative(bundle + "/Contents/Resources/notes.txt"), "read only");
        ::chmod((bundle + "/Contents/Resources/notes.txt").c_str(), 0444);
        std::filesystem::create_symlink("../MacOS/Brisvane Velmora",
                                        bundle + "/Contents/Resources/program");
    }

    // A copy installed earlier at `destination`: this program's information dictionary and an
    // executable that says `text`.
    void makeInstalledCopy(const std::string& destination, const std::string& text) const {
        folder.write(relative(destination + "/Contents/Info.plist"),
                     infoFor("com.brisvane.velmora"));
        folder.write(relative(executableOf(destination)), text);
    }

    static std::string infoFor(const std::string& identifier) {
        return platform::formatPropertyList(PropertyList{PropertyList::Dictionary{
            {"CFBundleIdentifier", identifier}, {"CFBundleExecutable", "Brisvane Velmora"}}});
    }

    // Where the move goes for the place's user.
    std::string apps() const { return profile->applicationsFolder(placeFor("/unused")); }

    std::string relative(const std::string& absolute) const {
        return absolute.substr(folder.path().size() + 1);
    }

    static std::string executableOf(const std::string& bundle) {
        return bundle + "/Contents/MacOS/Brisvane Velmora";
    }

    app::InstallPlace placeFor(const std::string& bundle) const {
        app::InstallPlace place{
            root, home, home + "/.config", bundle, executableOf(bundle), "com.brisvane.velmora"};
        place.asRoot = asRoot;
        place.packageFolder = "/usr/lib/velmora";
        return place;
    }

    InstallEnd run(const app::InstallPlace& place) {
        return app::installFromDownload(*profile, place, services);
    }

    std::string agentPath() const { return home + "/" + GetParam().agentFile; }
    std::string agentText() const { return folder.read(relative(agentPath())); }
    void writeAgent(const std::string& contents) const {
        folder.write(relative(agentPath()), contents);
    }
    std::string expectedAgent(const std::string& executable) const {
        return profile->agentContents(placeFor("/unused"), executable);
    }

    testing_support::TemporaryFolder folder;
    const std::string root = folder / "root";
    const std::string home = folder / "root/home/Zoë Ann";
    platform::linux_backend::PosixFiles realFiles;
    testing_support::FailingFiles files{realFiles};
    testing_support::FakeAlerts alerts;
    FakeProcesses processes;
    int terminated = 0;
    bool asRoot = false;
    app::InstallServices services{files, alerts, processes, [this] { ++terminated; }};
    std::unique_ptr<app::InstallProfile> profile = GetParam().make();
};

// ---- The off switch.

TEST_P(InstallFlowTest, SystemWideSwitchRemovesUserEntriesOnlyWhereTheyWouldOverrideIt) {
    const std::string bundle = root + "/Applications/Velmora.app";
    makeBundle(bundle);
    ASSERT_EQ(run(placeFor(bundle)), InstallEnd::agentWritten);
    const auto launcher = profile->launcherFile(placeFor(bundle));
    folder.write(relative(root + "/" + GetParam().systemAgentFile), "");

    EXPECT_EQ(run(placeFor(bundle)), InstallEnd::switchedOff);
    const bool overrides = profile->userAgentOverridesSwitch();
    EXPECT_EQ(folder.exists(relative(agentPath())), !overrides);
    if (launcher) {
        EXPECT_EQ(folder.exists(relative(*launcher)), !overrides);
    }
    // Nothing of the user's is touched without a home folder to find it in.
    app::InstallPlace noHome = placeFor(bundle);
    noHome.home.clear();
    EXPECT_EQ(run(noHome), InstallEnd::switchedOff);
}

TEST_P(InstallFlowTest, SystemWideAgentFileSwitchesEverythingOff) {
    folder.write(relative(root + "/" + GetParam().systemAgentFile), "");
    for (const std::string& bundle :
         {root + "/Applications/Velmora.app", folder / "Downloads/Velmora.app"}) {
        makeBundle(bundle);
        EXPECT_EQ(run(placeFor(bundle)), InstallEnd::switchedOff) << bundle;
    }
    EXPECT_TRUE(alerts.events.empty());
    EXPECT_FALSE(folder.exists(relative(agentPath())));
    EXPECT_EQ(terminated, 0);
}

// ---- Installed or not: plain prefix tests.

struct Location {
    const char* name;
    std::string bundle;  // under the temporary folder; "~" stands for the home folder
    bool installed;
};

std::string resolve(const std::string& bundle, const std::string& root, const std::string& home) {
    if (bundle.rfind("~/", 0) == 0)
        return home + bundle.substr(1);
    return root + bundle;
}

const std::vector<Location> locations{
    {"system Applications", "/Applications/Velmora.app", true},
    {"user Applications", "~/Applications/Velmora.app", true},
    {"subfolder of Applications", "/Applications/Audio Tools/Velmora.app", true},
    {"package's folder", "/usr/lib/velmora/Velmora.app", true},
    {"folder merely starting with the package's", "/usr/lib/velmora-old/Velmora.app", false},
    {"elsewhere under /usr/lib", "/usr/lib/Velmora.app", false},
    {"folder merely starting with Applications", "/Applications Old/Velmora.app", false},
    {"user folder merely starting with Applications", "~/ApplicationsX/Velmora.app", false},
    {"downloads", "~/Downloads/Velmora.app", false},
    {"lower case applications", "/applications/Velmora.app", false},
};

TEST_P(InstallFlowTest, InstalledBundleGetsItsAgentAndNoQuestion) {
    for (const auto& location : locations) {
        if (!location.installed)
            continue;
        const std::string bundle = resolve(location.bundle, root, home);
        makeBundle(bundle);
        std::filesystem::remove_all(home + "/Library");
        std::filesystem::remove_all(home + "/.config");
        EXPECT_EQ(run(placeFor(bundle)), InstallEnd::agentWritten) << location.name;
        EXPECT_EQ(agentText(), expectedAgent(executableOf(bundle))) << location.name;
    }
    EXPECT_TRUE(alerts.events.empty());
    EXPECT_EQ(terminated, 0);
}

TEST_P(InstallFlowTest, InstalledBundleKeepsItsLauncherRight) {
    const std::string bundle = home + "/Applications/Velmora.app";
    makeBundle(bundle);
    const auto launcher = profile->launcherFile(placeFor(bundle));
    if (!launcher) {
        EXPECT_EQ(run(placeFor(bundle)), InstallEnd::agentWritten);
        EXPECT_FALSE(folder.exists(relative(home + "/.local")));
        return;
    }
    const std::string expected = profile->launcherContents(placeFor(bundle), executableOf(bundle));
    for (const std::string& before :
         {std::string(), std::string("[Desktop Entry]\nExec=/old/place\n"), expected}) {
        if (!before.empty())
            folder.write(relative(*launcher), before);
        const int writes = files.writes;
        static_cast<void>(run(placeFor(bundle)));
        EXPECT_EQ(folder.read(relative(*launcher)), expected) << before;
        // A right launcher is left alone; the agent is right after the first run.
        if (before == expected) {
            EXPECT_EQ(files.writes, writes);
        }
    }
}

TEST_P(InstallFlowTest, BundleElsewhereIsOfferedTheMove) {
    for (const auto& location : locations) {
        if (location.installed)
            continue;
        const std::string bundle = resolve(location.bundle, root, home);
        makeBundle(bundle);
        alerts.events.clear();
        EXPECT_EQ(run(placeFor(bundle)), InstallEnd::refused) << location.name;
        EXPECT_EQ(alerts.events,
                  (std::vector<std::string>{"activate",
                                            "alert Move Velmora by Brisvane to Applications?"}))
            << location.name;
    }
    EXPECT_FALSE(folder.exists(relative(agentPath())));
    EXPECT_FALSE(folder.exists(relative(apps() + "/Velmora.app")));
}

TEST_P(InstallFlowTest, NoBundleMeansNothingToDo) {
    app::InstallPlace place = placeFor("/unused");
    place.bundlePath.reset();
    EXPECT_EQ(run(place), InstallEnd::noBundle);
    EXPECT_TRUE(alerts.events.empty());
}

// ---- The login agent.

TEST_P(InstallFlowTest, AgentAlreadyRightIsLeftAlone) {
    const std::string bundle = root + "/Applications/Velmora.app";
    makeBundle(bundle);
    const std::string mine = GetParam().agentStarting({executableOf(bundle)}, false);
    writeAgent(mine);
    if (const auto launcher = profile->launcherFile(placeFor(bundle))) {
        folder.write(relative(*launcher),
                     profile->launcherContents(placeFor(bundle), executableOf(bundle)));
    }
    EXPECT_EQ(run(placeFor(bundle)), InstallEnd::agentRight);
    EXPECT_EQ(agentText(), mine);
    EXPECT_EQ(files.writes, 0);
}

TEST_P(InstallFlowTest, OtherSettingsOfARightAgentAreNotCompared) {
    const std::string bundle = home + "/Applications/Velmora.app";
    makeBundle(bundle);
    const std::string changed = GetParam().agentStarting({executableOf(bundle)}, true);
    writeAgent(changed);
    EXPECT_EQ(run(placeFor(bundle)), InstallEnd::agentRight);
    EXPECT_EQ(agentText(), changed);
}

TEST_P(InstallFlowTest, WrongAgentIsRewrittenWhole) {
    const std::string bundle = root + "/Applications/Velmora.app";
    makeBundle(bundle);
    const std::string executable = executableOf(bundle);
    const std::vector<std::pair<std::string, std::string>> wrong{
        {"older location",
         GetParam().agentStarting(
             {folder / "Downloads/Velmora.app/Contents/MacOS/Brisvane Velmora"}, false)},
        {"extra arguments", GetParam().agentStarting({executable, "--verbose"}, false)},
        {"no arguments", GetParam().agentStarting({}, false)},
        {"older location, other keys changed", GetParam().agentStarting({"/old"}, true)},
    };
    for (const auto& [name, contents] : wrong) {
        writeAgent(contents);
        EXPECT_EQ(run(placeFor(bundle)), InstallEnd::agentWritten) << name;
        EXPECT_EQ(agentText(), expectedAgent(executable)) << name;
    }
}

TEST_P(InstallFlowTest, MalformedAgentIsRewritten) {
    const std::string bundle = root + "/Applications/Velmora.app";
    makeBundle(bundle);
    for (const auto& contents : GetParam().malformedAgents) {
        writeAgent(contents);
        EXPECT_EQ(run(placeFor(bundle)), InstallEnd::agentWritten) << contents;
        EXPECT_EQ(agentText(), expectedAgent(executableOf(bundle))) << contents;
    }
}

TEST_P(InstallFlowTest, AgentThatIsAFolderOrHugeIsReplacedWhenPossible) {
    const std::string bundle = root + "/Applications/Velmora.app";
    makeBundle(bundle);
    writeAgent(std::string(2 * 1024 * 1024, '#'));
    EXPECT_EQ(run(placeFor(bundle)), InstallEnd::agentWritten);
    EXPECT_EQ(agentText(), expectedAgent(executableOf(bundle)));
    std::filesystem::remove(agentPath());
    std::filesystem::create_directories(agentPath() + "/inside");
    // Cannot be replaced; the failure is silent and the next launch tries again.
    EXPECT_EQ(run(placeFor(bundle)), InstallEnd::agentWritten);
    EXPECT_TRUE(std::filesystem::is_directory(agentPath() + "/inside"));
    EXPECT_TRUE(alerts.events.empty());
}

TEST_P(InstallFlowTest, AgentWriteFailuresAreIgnored) {
    const std::string bundle = root + "/Applications/Velmora.app";
    makeBundle(bundle);
    files.createFails = systemFail(home, std::errc::permission_denied);
    files.writeFails = systemFail(agentPath(), std::errc::permission_denied);
    EXPECT_EQ(run(placeFor(bundle)), InstallEnd::agentWritten);
    // The agent's write was tried, and the launcher's where the profile has one.
    EXPECT_EQ(files.writes, profile->launcherFile(placeFor(bundle)) ? 2 : 1);
    EXPECT_TRUE(alerts.events.empty());
    EXPECT_EQ(terminated, 0);
}

TEST_P(InstallFlowTest, MissingExecutablePathFallsBackToTheBundlesOwn) {
    const std::string bundle = home + "/Applications/Velmora.app";
    makeBundle(bundle);
    app::InstallPlace place = placeFor(bundle);
    place.executablePath.reset();
    EXPECT_EQ(run(place), InstallEnd::agentWritten);
    EXPECT_EQ(agentText(), expectedAgent(bundle + "/Contents/MacOS/Brisvane Velmora"));
}

TEST_P(InstallFlowTest, UnknownHomeWritesNoAgent) {
    const std::string bundle = root + "/Applications/Velmora.app";
    makeBundle(bundle);
    app::InstallPlace place = placeFor(bundle);
    place.home.clear();
    place.configHome.clear();
    EXPECT_EQ(run(place), InstallEnd::noHome);
    EXPECT_EQ(files.writes, 0);
    EXPECT_TRUE(alerts.events.empty());
}

// ---- The move.

TEST_P(InstallFlowTest, NotNowDoesNothingAndAsksAgainNextTime) {
    const std::string bundle = home + "/Downloads/Velmora.app";
    makeBundle(bundle);
    alerts.answers = {1, std::nullopt};
    EXPECT_EQ(run(placeFor(bundle)), InstallEnd::refused);
    EXPECT_EQ(run(placeFor(bundle)), InstallEnd::refused);
    EXPECT_EQ(alerts.shown, (std::vector<platform::Alert>{app::moveAlert(), app::moveAlert()}));
    EXPECT_FALSE(folder.exists(relative(apps() + "/Velmora.app")));
    EXPECT_FALSE(folder.exists(relative(agentPath())));
    EXPECT_TRUE(processes.launched.empty());
    EXPECT_EQ(terminated, 0);
}

TEST_P(InstallFlowTest, ConsentCopiesTheBundleStartsTheCopyAndQuits) {
    const std::string bundle = home + "/Downloads/Velmora.app";
    const std::string destination = apps() + "/Velmora.app";
    makeBundle(bundle);
    alerts.answers = {0};
    EXPECT_EQ(run(placeFor(bundle)), InstallEnd::moved);

    EXPECT_EQ(folder.read(relative(executableOf(destination))), "#!/bin/sh\n");
    struct stat info {};
    ASSERT_EQ(::stat(executableOf(destination).c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0755u);
    ASSERT_EQ(::stat((destination + "/Contents/Resources/notes.txt").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0444u);
    const auto link = destination + "/Contents/Resources/program";
    ASSERT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(std::filesystem::read_symlink(link), "../MacOS/Brisvane Velmora");

    EXPECT_TRUE(folder.exists(relative(executableOf(bundle)))) << "the original stays";
    EXPECT_EQ(processes.launched,
              (std::vector<FakeProcesses::Launched>{GetParam().relaunch(destination)}));
    EXPECT_EQ(terminated, 1);
    EXPECT_FALSE(folder.exists(relative(agentPath()))) << "the copy writes it when it starts";

    // The copy's own launch finds itself installed and writes the agent.
    processes.launched.clear();
    EXPECT_EQ(run(placeFor(destination)), InstallEnd::agentWritten);
    EXPECT_EQ(agentText(), expectedAgent(executableOf(destination)));
}

TEST_P(InstallFlowTest, OlderCopyIsReplaced) {
    const std::string bundle = folder / "Desktop/Velmora.app";
    const std::string destination = apps() + "/Velmora.app";
    makeBundle(bundle);
    makeInstalledCopy(destination, "old");
    folder.write(relative(destination + "/Contents/old-only.txt"), "old");
    std::filesystem::create_symlink("/nowhere", destination + "/Contents/dangling");
    alerts.answers = {0};
    EXPECT_EQ(run(placeFor(bundle)), InstallEnd::moved);
    EXPECT_FALSE(folder.exists(relative(destination + "/Contents/old-only.txt")));
    EXPECT_FALSE(folder.exists(relative(destination + "/Contents/dangling")));
    EXPECT_TRUE(folder.exists(relative(executableOf(destination))));
}

// What the Applications folder holds, names only.
std::vector<std::string> entriesOf(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Writes `contents` to the absolute `path`, making the folders above it.
void writeAt(const std::string& path, const std::string& contents) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path) << contents;
}

// What may have the destination's name without being this program.
struct Foreign {
    const char* name;
    std::function<void(const std::string& destination, testing_support::TemporaryFolder& folder)>
        make;
};

const std::vector<Foreign> foreignThings{
    {"a folder without an information dictionary",
     [](const std::string& destination, auto&) { writeAt(destination + "/notes.txt", "mine"); }},
    {"another program",
     [](const std::string& destination, auto&) {
         writeAt(destination + "/Contents/Info.plist",
                 platform::formatPropertyList(PropertyList{
                     PropertyList::Dictionary{{"CFBundleIdentifier", "com.example.other"}}}));
     }},
    {"an identifier that is not text",
     [](const std::string& destination, auto&) {
         writeAt(destination + "/Contents/Info.plist",
                 platform::formatPropertyList(
                     PropertyList{PropertyList::Dictionary{{"CFBundleIdentifier", 7}}}));
     }},
    {"a malformed information dictionary",
     [](const std::string& destination, auto&) {
         writeAt(destination + "/Contents/Info.plist",
                 "<plist><dict><key>CFBundleIdentifier</key>");
     }},
    {"a plain file", [](const std::string& destination, auto&) { writeAt(destination, "a file"); }},
    {"a link to nowhere",
     [](const std::string& destination, auto& folder) {
         std::filesystem::create_directories(std::filesystem::path(destination).parent_path());
         std::filesystem::create_symlink(folder / "gone", destination);
     }},
};

// Everything under `path`, with file contents and link targets, to see that nothing changed.
std::vector<std::string> snapshot(const std::string& path) {
    std::vector<std::string> seen;
    const auto describe = [](const std::filesystem::path& entry) {
        if (std::filesystem::is_symlink(entry))
            return entry.string() + " -> " + std::filesystem::read_symlink(entry).string();
        if (std::filesystem::is_regular_file(entry))
            return entry.string() + " = " + std::to_string(std::filesystem::file_size(entry));
        return entry.string() + "/";
    };
    seen.push_back(describe(path));
    if (std::filesystem::is_directory(std::filesystem::symlink_status(path))) {
        for (const auto& entry : std::filesystem::recursive_directory_iterator(path))
            seen.push_back(describe(entry.path()));
    }
    std::sort(seen.begin(), seen.end());
    return seen;
}

TEST_P(InstallFlowTest, SomethingElseOfThatNameIsLeftAloneWithTheFailureAlert) {
    const std::string bundle = folder / "Desktop/Velmora.app";
    const std::string destination = apps() + "/Velmora.app";
    makeBundle(bundle);
    for (const auto& foreign : foreignThings) {
        std::filesystem::remove_all(destination);
        foreign.make(destination, folder);
        const auto before = snapshot(destination);
        alerts.answers = {0};
        alerts.shown.clear();

        EXPECT_EQ(run(placeFor(bundle)), InstallEnd::moveFailed) << foreign.name;

        EXPECT_EQ(snapshot(destination), before) << foreign.name;
        EXPECT_EQ(entriesOf(apps()), std::vector<std::string>{"Velmora.app"}) << foreign.name;
        ASSERT_EQ(alerts.shown.size(), 2u) << foreign.name;
        EXPECT_EQ(
            alerts.shown[1],
            app::moveFailedAlert("Velmora.app",
                                 "Something else of that name is there already: " + destination))
            << foreign.name;
    }
    EXPECT_TRUE(processes.launched.empty());
    EXPECT_EQ(terminated, 0);
}

TEST_P(InstallFlowTest, LinkToAnInstalledCopyIsReplacedByARealCopyAndItsTargetKept) {
    const std::string bundle = folder / "Desktop/Velmora.app";
    const std::string destination = apps() + "/Velmora.app";
    const std::string elsewhere = folder / "Elsewhere/Velmora.app";
    makeBundle(bundle);
    makeInstalledCopy(elsewhere, "elsewhere");
    std::filesystem::create_directories(apps());
    std::filesystem::create_symlink(elsewhere, destination);
    alerts.answers = {0};
    EXPECT_EQ(run(placeFor(bundle)), InstallEnd::moved);
    EXPECT_FALSE(std::filesystem::is_symlink(destination));
    EXPECT_EQ(folder.read(relative(executableOf(destination))), "#!/bin/sh\n");
    EXPECT_EQ(folder.read(relative(executableOf(elsewhere))), "elsewhere");
}

TEST_P(InstallFlowTest, InstalledCopySurvivesACopyThatFailsHalfWay) {
    const std::string bundle = folder / "Desktop/Velmora.app";
    const std::string destination = apps() + "/Velmora.app";
    makeBundle(bundle);
    makeInstalledCopy(destination, "#!/bin/sh\n# the working copy\n");
    // A named pipe cannot be copied, so the copy stops part of the way through.
    ASSERT_EQ(::mkfifo((bundle + "/Contents/Resources/pipe").c_str(), 0600), 0);
    alerts.answers = {0};

    EXPECT_EQ(run(placeFor(bundle)), InstallEnd::moveFailed);

    EXPECT_EQ(folder.read(relative(executableOf(destination))), "#!/bin/sh\n# the working copy\n");
    EXPECT_EQ(entriesOf(apps()), std::vector<std::string>{"Velmora.app"});
    ASSERT_EQ(alerts.shown.size(), 2u);
    EXPECT_EQ(alerts.shown[1].messageText, "Could not move the helper");
    EXPECT_TRUE(processes.launched.empty());
    EXPECT_EQ(terminated, 0);
}

struct SwapFailure {
    const char* name;
    std::string into;  // in the Applications folder: the rename that fails
};

TEST_P(InstallFlowTest, SwapThatFailsPutsTheInstalledCopyBack) {
    const std::string bundle = folder / "Desktop/Velmora.app";
    const std::string destination = apps() + "/Velmora.app";
    makeBundle(bundle);
    for (const SwapFailure& failure : {
             SwapFailure{"moving the old copy aside", ".Velmora.app.velmora-old"},
             SwapFailure{"moving the new copy in", "Velmora.app"},
         }) {
        std::filesystem::remove_all(destination);
        makeInstalledCopy(destination, "old");
        files.renameFailsInto = {
            {apps() + "/" + failure.into, systemFail("x", std::errc::device_or_resource_busy)}};
        alerts.answers = {0};
        alerts.shown.clear();

        EXPECT_EQ(run(placeFor(bundle)), InstallEnd::moveFailed) << failure.name;

        EXPECT_EQ(folder.read(relative(executableOf(destination))), "old") << failure.name;
        EXPECT_EQ(entriesOf(apps()), std::vector<std::string>{"Velmora.app"}) << failure.name;
        ASSERT_EQ(alerts.shown.size(), 2u) << failure.name;
        EXPECT_EQ(alerts.shown[1],
                  app::moveFailedAlert("Velmora.app", "Device or resource busy: x"));
    }
    EXPECT_TRUE(processes.launched.empty());
    EXPECT_EQ(terminated, 0);
}

TEST_P(InstallFlowTest, OldCopyThatWillNotGoIsClearedByTheNextMove) {
    const std::string bundle = folder / "Desktop/Velmora.app";
    const std::string destination = apps() + "/Velmora.app";
    makeBundle(bundle);
    makeInstalledCopy(destination, "old");
    files.removeFails = systemFail(destination, std::errc::permission_denied);
    alerts.answers = {0, 0};

    EXPECT_EQ(run(placeFor(bundle)), InstallEnd::moved) << "the new copy is in and works";
    EXPECT_EQ(folder.read(relative(executableOf(destination))), "#!/bin/sh\n");
    EXPECT_EQ(entriesOf(apps()),
              (std::vector<std::string>{".Velmora.app.velmora-old", "Velmora.app"}));
    EXPECT_EQ(alerts.shown.size(), 1u);

    files.removeFails.reset();
    EXPECT_EQ(run(placeFor(bundle)), InstallEnd::moved);
    EXPECT_EQ(entriesOf(apps()), std::vector<std::string>{"Velmora.app"});
}

TEST_P(InstallFlowTest, LeftoverOfAMoveCutShortIsCleared) {
    const std::string bundle = folder / "Desktop/Velmora.app";
    const std::string staged = apps() + "/.Velmora.app.velmora-new";
    makeBundle(bundle);
    folder.write(relative(staged + "/Contents/half.txt"), "half");
    alerts.answers = {0};
    EXPECT_EQ(run(placeFor(bundle)), InstallEnd::moved);
    EXPECT_EQ(entriesOf(apps()), std::vector<std::string>{"Velmora.app"});

    // One that cannot be cleared stops the move before anything else is touched.
    folder.write(relative(staged + "/Contents/half.txt"), "half");
    files.removeFails = systemFail(staged, std::errc::permission_denied);
    alerts.answers = {0};
    alerts.shown.clear();
    EXPECT_EQ(run(placeFor(bundle)), InstallEnd::moveFailed);
    ASSERT_EQ(alerts.shown.size(), 2u);
    EXPECT_EQ(alerts.shown[1], app::moveFailedAlert("Velmora.app", "Permission denied: " + staged));
    EXPECT_TRUE(folder.exists(relative(executableOf(apps() + "/Velmora.app"))));
}

TEST_P(InstallFlowTest, ProgramLetsGoOfItsEndpointsOnceTheCopyIsInPlaceAndBeforeItStarts) {
    const std::string bundle = folder / "Desktop/Velmora.app";
    const std::string destination = apps() + "/Velmora.app";
    makeBundle(bundle);
    makeInstalledCopy(destination, "old");
    std::vector<std::string> seen;
    std::function<void()> released;
    services.releaseForCopy = [&](std::function<void()> then) {
        seen.push_back("release: new copy " +
                       std::string(folder.read(relative(executableOf(destination))) == "old"
                                       ? "not in place"
                                       : "in place") +
                       ", " + std::to_string(processes.launched.size()) + " launched");
        released = std::move(then);
    };
    alerts.answers = {0};
    EXPECT_EQ(run(placeFor(bundle)), InstallEnd::moved);
    EXPECT_EQ(seen, std::vector<std::string>{"release: new copy in place, 0 launched"});
    EXPECT_TRUE(processes.launched.empty()) << "the copy waits until everything is let go";
    EXPECT_EQ(terminated, 0);
    ASSERT_TRUE(released);
    released();
    EXPECT_EQ(processes.launched,
              (std::vector<FakeProcesses::Launched>{GetParam().relaunch(destination)}));
    EXPECT_EQ(terminated, 1);

    // A move that fails keeps everything: this program goes on running.
    seen.clear();
    files.copyFails = systemFail(destination, std::errc::no_space_on_device);
    alerts.answers = {0};
    EXPECT_EQ(run(placeFor(bundle)), InstallEnd::moveFailed);
    EXPECT_TRUE(seen.empty());
}

TEST_P(InstallFlowTest, FailedCopyShowsTheFailureAlertAndKeepsRunning) {
    const std::string bundle = folder / "Desktop/Velmora.app";
    makeBundle(bundle);
    const std::string destination = apps() + "/Velmora.app";
    files.copyFails = systemFail(destination, std::errc::no_space_on_device);
    alerts.answers = {0};
    EXPECT_EQ(run(placeFor(bundle)), InstallEnd::moveFailed);
    ASSERT_EQ(alerts.shown.size(), 2u);
    EXPECT_EQ(alerts.shown[1],
              app::moveFailedAlert("Velmora.app", "No space left on device: " + destination));
    EXPECT_TRUE(processes.launched.empty());
    EXPECT_EQ(terminated, 0);
}

TEST_P(InstallFlowTest, CopyFailingHalfWayLeavesNothingBehind) {
    const std::string bundle = folder / "Desktop/Velmora.app";
    const std::string destination = apps() + "/Velmora.app";
    makeBundle(bundle);
    // A named pipe cannot be copied; it sorts among files that can.
    ASSERT_EQ(::mkfifo((bundle + "/Contents/Resources/pipe").c_str(), 0600), 0);
    alerts.answers = {0};
    EXPECT_EQ(run(placeFor(bundle)), InstallEnd::moveFailed);
    ASSERT_EQ(alerts.shown.size(), 2u);
    EXPECT_EQ(alerts.shown[1].informativeText,
              "Drag “Velmora.app” to your Applications folder and open it from there.\n\n"
              "Cannot copy a file of this kind: " +
                  bundle + "/Contents/Resources/pipe");
    EXPECT_FALSE(folder.exists(relative(destination)));
    int entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(apps()))
        ++entries;
    EXPECT_EQ(entries, 0) << "no staging folder is left behind";
    EXPECT_EQ(folder.read(relative(executableOf(bundle))), "#!/bin/sh\n");
    EXPECT_EQ(terminated, 0);
}

TEST_P(InstallFlowTest, MissingSystemApplicationsFolderIsAFailedMove) {
    // Root's Applications folder is the system's, which is not ours to make.
    asRoot = true;
    const std::string bundle = folder / "Desktop/Velmora.app";
    makeBundle(bundle);
    std::filesystem::remove(root + "/Applications");
    alerts.answers = {0};
    EXPECT_EQ(run(placeFor(bundle)), InstallEnd::moveFailed);
    ASSERT_EQ(alerts.shown.size(), 2u);
    EXPECT_EQ(alerts.shown[1],
              app::moveFailedAlert("Velmora.app", "No such file or directory: " + root +
                                                      "/Applications/Velmora.app"));
}

TEST_P(InstallFlowTest, CopyThatCannotBeStartedStillQuits) {
    const std::string bundle = folder / "Desktop/Velmora.app";
    makeBundle(bundle);
    processes.failure = systemFail("/usr/bin/open", std::errc::no_such_file_or_directory);
    alerts.answers = {0};
    EXPECT_EQ(run(placeFor(bundle)), InstallEnd::moved);
    EXPECT_EQ(processes.launched.size(), 1u);
    EXPECT_EQ(terminated, 1);
    EXPECT_EQ(alerts.shown.size(), 1u);
}

TEST_P(InstallFlowTest, BundlePathWithoutANameNeverTouchesApplications) {
    folder.write(relative(apps() + "/Other.app/x"), "someone else's");
    for (const std::string& bundle :
         std::vector<std::string>{"/", "//", root + "/..", "", folder / "Downloads/Velmora.app/.",
                                  folder / "Downloads/Velmora.app/./"}) {
        alerts.answers = {0};
        EXPECT_EQ(run(placeFor(bundle)), InstallEnd::moveFailed) << bundle;
    }
    EXPECT_EQ(folder.read(relative(apps() + "/Other.app/x")), "someone else's");
    EXPECT_EQ(terminated, 0);
}

// ---- Where the move goes, and the package's place.

struct Mover {
    const char* name;
    bool asRoot;
    bool withHome;
    // Relative to the temporary folder, for each profile; "~" stands for the home folder.
    std::string linuxDestination;
    std::string macDestination;
};

TEST_P(InstallFlowTest, MoveGoesToTheUsersApplicationsOrRootsAndIsNotAskedAgain) {
    for (const Mover& mover : {
             Mover{"a plain user", false, true, "~/Applications", "/Applications"},
             Mover{"root", true, true, "/Applications", "/Applications"},
             Mover{"a user without a home folder", false, false, "/Applications", "/Applications"},
         }) {
        asRoot = mover.asRoot;
        std::filesystem::remove_all(root);
        std::filesystem::create_directories(root + "/Applications");
        std::filesystem::create_directories(home);
        const std::string bundle = root + "/build/default/Velmora.app";
        makeBundle(bundle);
        const std::string expected =
            resolve(std::string(GetParam().name) == "linux" ? mover.linuxDestination
                                                            : mover.macDestination,
                    root, home) +
            "/Velmora.app";
        app::InstallPlace place = placeFor(bundle);
        if (!mover.withHome) {
            place.home.clear();
            place.configHome.clear();
        }
        alerts.answers = {0};
        alerts.shown.clear();
        processes.launched.clear();

        EXPECT_EQ(run(place), InstallEnd::moved) << mover.name;
        EXPECT_EQ(folder.read(relative(executableOf(expected))), "#!/bin/sh\n") << mover.name;
        EXPECT_EQ(processes.launched,
                  (std::vector<FakeProcesses::Launched>{GetParam().relaunch(expected)}))
            << mover.name;
        if (expected != root + "/Applications/Velmora.app") {
            EXPECT_FALSE(folder.exists(relative(root + "/Applications/Velmora.app"))) << mover.name;
        }
        if (expected != home + "/Applications/Velmora.app") {
            EXPECT_FALSE(folder.exists(relative(home + "/Applications"))) << mover.name;
        }

        // The copy, started from there, is installed: its agent, and no question.
        if (mover.withHome) {
            EXPECT_EQ(run(placeFor(expected)), InstallEnd::agentWritten) << mover.name;
            EXPECT_EQ(agentText(), expectedAgent(executableOf(expected))) << mover.name;
            EXPECT_EQ(alerts.shown, std::vector<platform::Alert>{app::moveAlert()}) << mover.name;
        }
    }
}

TEST_P(InstallFlowTest, MissingUserApplicationsFolderIsMade) {
    const std::string bundle = home + "/Downloads/Velmora.app";
    makeBundle(bundle);
    std::filesystem::remove_all(home + "/Applications");
    alerts.answers = {0};
    EXPECT_EQ(run(placeFor(bundle)), InstallEnd::moved);
    EXPECT_TRUE(folder.exists(relative(executableOf(apps() + "/Velmora.app"))));
}

TEST_P(InstallFlowTest, PackagedBundleIsInstalledAndLeavesTheLauncherToThePackage) {
    const std::string bundle = root + "/usr/lib/velmora/Velmora.app";
    makeBundle(bundle);
    EXPECT_EQ(run(placeFor(bundle)), InstallEnd::agentWritten);
    EXPECT_EQ(agentText(), expectedAgent(executableOf(bundle)));
    EXPECT_TRUE(alerts.events.empty());
    if (const auto launcher = profile->launcherFile(placeFor(bundle))) {
        EXPECT_FALSE(folder.exists(relative(*launcher)));
    }
    EXPECT_EQ(run(placeFor(bundle)), InstallEnd::agentRight);

    // Without a package folder of the platform's, the same place is a download like any other.
    app::InstallPlace place = placeFor(bundle);
    place.packageFolder.clear();
    EXPECT_EQ(run(place), InstallEnd::refused);
}

TEST_P(InstallFlowTest, CopyIsWritableByItsOwnerAlone) {
    asRoot = true;
    const std::string bundle = folder / "Desktop/Velmora.app";
    makeBundle(bundle);
    folder.write(relative(bundle + "/Contents/Resources/shared/notes.txt"), "shared");
    ::chmod((bundle + "/Contents/Resources/shared/notes.txt").c_str(), 0666);
    ::chmod((bundle + "/Contents/Resources/shared").c_str(), 0777);
    ::chmod((bundle + "/Contents/Resources").c_str(), 0775);
    ::chmod(executableOf(bundle).c_str(), 0777);
    alerts.answers = {0};
    EXPECT_EQ(run(placeFor(bundle)), InstallEnd::moved);

    const std::string destination = apps() + "/Velmora.app";
    std::vector<std::string> writableByOthers;
    int checked = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(destination)) {
        if (entry.is_symlink())
            continue;
        struct stat info {};
        ASSERT_EQ(::stat(entry.path().c_str(), &info), 0);
        ++checked;
        if ((info.st_mode & 022) != 0)
            writableByOthers.push_back(entry.path().string());
    }
    EXPECT_GE(checked, 7);
    EXPECT_EQ(writableByOthers, std::vector<std::string>{});
    struct stat info {};
    ASSERT_EQ(::stat(executableOf(destination).c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0755u);
    ASSERT_EQ(::stat((destination + "/Contents/Resources/shared/notes.txt").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0644u);
}

INSTANTIATE_TEST_SUITE_P(Profiles, InstallFlowTest, testing::Values(macProfile, linuxProfile),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// ---- Texts and profile details.

TEST(InstallTexts, MoveAlert) {
    const platform::Alert alert = app::moveAlert();
    EXPECT_EQ(alert.messageText, "Move Velmora by Brisvane to Applications?");
    EXPECT_EQ(alert.informativeText,
              "The helper needs to live in your Applications folder so it can start by itself "
              "when you log in.");
    EXPECT_EQ(alert.buttons, (std::vector<std::string>{"Move to Applications", "Not Now"}));
}

TEST(InstallTexts, FailureAlertQuotesTheNameAndAppendsTheError) {
    const platform::Alert alert = app::moveFailedAlert("Velmora Zoë.app", "Disk full");
    EXPECT_EQ(alert.messageText, "Could not move the helper");
    EXPECT_EQ(alert.informativeText,
              "Drag \xE2\x80\x9CVelmora Zoë.app\xE2\x80\x9D to your Applications folder and open "
              "it from there.\n\nDisk full");
    EXPECT_TRUE(alert.buttons.empty());
}

TEST(InstallPaths, LastPathComponent) {
    EXPECT_EQ(app::lastPathComponent("/Users/z/Downloads/Velmora.app"), "Velmora.app");
    EXPECT_EQ(app::lastPathComponent("/Users/z/Downloads/Velmora.app/"), "Velmora.app");
    EXPECT_EQ(app::lastPathComponent("Velmora.app"), "Velmora.app");
    EXPECT_EQ(app::lastPathComponent("/"), "/");
    EXPECT_EQ(app::lastPathComponent("///"), "/");
    EXPECT_EQ(app::lastPathComponent(""), "");
}

TEST(MacInstallProfile, AgentIsTheFourKeyPropertyList) {
    const app::MacInstallProfile profile;
    const app::InstallPlace place{"",
                                  "/Users/Zoë",
                                  "",
                                  "/Applications/Velmora.app",
                                  "/Applications/Velmora.app/Contents/MacOS/Brisvane Velmora",
                                  "com.brisvane.velmora"};
    EXPECT_EQ(profile.systemAgentFile(place), "/Library/LaunchAgents/com.brisvane.velmora.plist");
    EXPECT_EQ(profile.agentFile(place),
              "/Users/Zoë/Library/LaunchAgents/com.brisvane.velmora.plist");
    EXPECT_EQ(profile.agentContents(place, *place.executablePath),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
              "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
              "<plist version=\"1.0\">\n"
              "\t<dict>\n"
              "\t\t<key>Label</key>\n"
              "\t\t<string>com.brisvane.velmora</string>\n"
              "\t\t<key>ProgramArguments</key>\n"
              "\t\t<array>\n"
              "\t\t\t<string>/Applications/Velmora.app/Contents/MacOS/Brisvane Velmora</string>\n"
              "\t\t</array>\n"
              "\t\t<key>RunAtLoad</key>\n"
              "\t\t<true />\n"
              "\t\t<key>LimitLoadToSessionType</key>\n"
              "\t\t<string>Aqua</string>\n"
              "\t</dict>\n"
              "</plist>\n");
    EXPECT_EQ(profile.relaunch("/Applications/Velmora.app", "ignored"),
              (app::Launch{"/usr/bin/open", {"-n", "/Applications/Velmora.app"}}));
}

TEST(MacInstallProfile, ProgramArgumentsMustBeAListOfTexts) {
    const app::MacInstallProfile profile;
    const auto agentWith = [](PropertyList arguments) {
        return platform::formatPropertyList(
            PropertyList{PropertyList::Dictionary{{"ProgramArguments", std::move(arguments)}}});
    };
    EXPECT_TRUE(profile.agentIsRight(agentWith(PropertyList::Array{"/e"}), "/e"));
    EXPECT_FALSE(profile.agentIsRight(agentWith(PropertyList{"/e"}), "/e"));
    EXPECT_FALSE(profile.agentIsRight(agentWith(PropertyList::Array{PropertyList{1}}), "/e"));
    EXPECT_FALSE(profile.agentIsRight(agentWith(PropertyList::Array{"/e", 1}), "/e"));
    EXPECT_FALSE(profile.agentIsRight(agentWith(PropertyList::Array{"/E"}), "/e"));
}

TEST(LinuxInstallProfile, AgentIsAnAutostartEntryStartingTheExecutable) {
    const app::LinuxInstallProfile profile;
    const app::InstallPlace place{"",
                                  "/home/zoë",
                                  "/home/zoë/.config",
                                  "/Applications/Velmora.app",
                                  "/Applications/Velmora.app/Contents/MacOS/Brisvane Velmora",
                                  "com.brisvane.velmora"};
    EXPECT_EQ(profile.systemAgentFile(place), "/etc/xdg/autostart/com.brisvane.velmora.desktop");
    EXPECT_EQ(profile.agentFile(place), "/home/zoë/.config/autostart/com.brisvane.velmora.desktop");
    EXPECT_EQ(profile.agentContents(place, *place.executablePath),
              "[Desktop Entry]\n"
              "Type=Application\n"
              "Name=Velmora by Brisvane\n"
              "Exec=\"/Applications/Velmora.app/Contents/MacOS/Brisvane Velmora\"\n"
              "Terminal=false\n");
    EXPECT_EQ(profile.relaunch("/Applications/Velmora.app", "/Applications/Velmora.app/x"),
              (app::Launch{"/Applications/Velmora.app/x", {}}));
}

TEST(LinuxInstallProfile, LauncherStartsTheExecutableWithTheBundlesIcon) {
    const app::LinuxInstallProfile profile;
    app::InstallPlace place{"",
                            "/home/zoë",
                            "/home/zoë/.config",
                            "/home/zoë/Applications/Velmora.app",
                            "/home/zoë/Applications/Velmora.app/Contents/MacOS/Brisvane Velmora",
                            "com.brisvane.velmora"};
    EXPECT_EQ(profile.launcherFile(place),
              "/home/zoë/.local/share/applications/com.brisvane.velmora.desktop");
    const std::string launcher = profile.launcherContents(place, *place.executablePath);
    EXPECT_EQ(app::desktopEntryValue(launcher, "Exec"),
              "\"/home/zoë/Applications/Velmora.app/Contents/MacOS/Brisvane Velmora\"");
    EXPECT_EQ(app::desktopEntryValue(launcher, "Icon"),
              "/home/zoë/Applications/Velmora.app/Contents/Resources/icons/velmora-waiting.svg");
    EXPECT_EQ(app::desktopEntryValue(launcher, "Type"), "Application");
    EXPECT_EQ(app::desktopEntryValue(launcher, "Name"), "Velmora by Brisvane");
    EXPECT_EQ(app::desktopEntryValue(launcher, "Terminal"), "false");

    place.dataHome = "/data";
    EXPECT_EQ(profile.launcherFile(place), "/data/applications/com.brisvane.velmora.desktop");
    place.dataHome.clear();
    place.home.clear();
    EXPECT_EQ(profile.launcherFile(place), std::nullopt);
}

TEST(LinuxInstallProfile, WrittenAgentIsRightForAwkwardPaths) {
    const app::LinuxInstallProfile profile;
    for (const std::string executable :
         {"/a b/Zoë’s \"apps\"/$HOME/`x`/100%/back\\slash/Brisvane Velmora",
          "/tab\there/new\nline/Brisvane Velmora"}) {
        const std::string agent = profile.agentContents({}, executable);
        EXPECT_TRUE(profile.agentIsRight(agent, executable)) << agent;
        EXPECT_FALSE(profile.agentIsRight(agent, executable + "x")) << agent;
        EXPECT_EQ(std::count(agent.begin(), agent.end(), '\n'), 5) << agent;
    }
}

}  // namespace
