#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace app {

// Where the program runs and where it would go. Paths are plain texts.
struct InstallPlace {
    // Stands for the file system's root: "" when running, a temporary folder in tests.
    std::string root;
    std::string home;
    // The user's configuration folder (XDG_CONFIG_HOME, or home + "/.config").
    std::string configHome;
    // The running application bundle B; absent when the program does not run from a bundle, in
    // which case there is nothing to move.
    std::optional<std::string> bundlePath;
    // The executable E as the platform reports it, when it does.
    std::optional<std::string> executablePath;
    // The fixed reverse-DNS name: the agent's label and the base name of its file.
    std::string bundleIdentifier;
    // The user's data folder (XDG_DATA_HOME, or home + "/.local/share").
    std::string dataHome = "";
    // The program runs as the superuser.
    bool asRoot = false;
    // The folder a distribution's package installs the bundle into ("/usr/lib/velmora"), under
    // `root` like the other system paths; empty when there is none. A bundle there is installed.
    std::string packageFolder = "";
};

// A program to start and its arguments.
struct Launch {
    std::string program;
    std::vector<std::string> arguments;

    bool operator==(const Launch&) const = default;
};

// What differs between desktops in moving to Applications and starting at login: where the
// login agent lives and what it says, the system-wide file that switches the whole thing off,
// and how the moved copy is started.
class InstallProfile {
  public:
    InstallProfile() = default;
    InstallProfile(const InstallProfile&) = delete;
    InstallProfile& operator=(const InstallProfile&) = delete;
    virtual ~InstallProfile() = default;

    virtual std::string systemAgentFile(const InstallPlace& place) const = 0;
    // The Applications folder a bundle run from elsewhere is moved into.
    virtual std::string applicationsFolder(const InstallPlace& place) const {
        return place.root + "/Applications";
    }
    virtual std::string agentFolder(const InstallPlace& place) const = 0;
    virtual std::string agentFile(const InstallPlace& place) const = 0;

    // The agent file's contents for the executable E.
    virtual std::string agentContents(const InstallPlace& place,
                                      const std::string& executable) const = 0;
    // True when an existing agent file already starts E and nothing else; its other settings
    // are the user's business and are not compared.
    virtual bool agentIsRight(std::string_view contents, const std::string& executable) const = 0;

    // How to start the copy at `destination`, whose executable is `executable`.
    virtual Launch relaunch(const std::string& destination,
                            const std::string& executable) const = 0;

    // An entry in the desktop's applications menu that starts the installed copy again after
    // Quit; nothing where the system lists applications by itself.
    virtual std::optional<std::string> launcherFile(const InstallPlace&) const {
        return std::nullopt;
    }
    virtual std::string launcherContents(const InstallPlace&, const std::string&) const {
        return "";
    }

    // True where a user's own agent of the same name would override the system-wide off
    // switch, so that with the switch set the user's agent and launcher have to go.
    virtual bool userAgentOverridesSwitch() const { return false; }
};

}  // namespace app
