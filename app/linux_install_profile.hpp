#pragma once

#include "app/install_profile.hpp"

namespace app {

// Linux desktops: an XDG autostart entry in the user's configuration folder, switched off by an
// entry of the same name in the system-wide autostart folder, and the copy started by running
// its executable.
class LinuxInstallProfile final : public InstallProfile {
  public:
    std::string systemAgentFile(const InstallPlace& place) const override;
    // The user's ~/Applications, which needs no root and which AppImage launchers use too;
    // the system's /Applications for root, and for a user without a home folder.
    std::string applicationsFolder(const InstallPlace& place) const override;
    std::string agentFolder(const InstallPlace& place) const override;
    std::string agentFile(const InstallPlace& place) const override;
    std::string agentContents(const InstallPlace& place,
                              const std::string& executable) const override;
    bool agentIsRight(std::string_view contents, const std::string& executable) const override;
    Launch relaunch(const std::string& destination, const std::string& executable) const override;
    // ~/.local/share/applications, the way AppImage managers list programs kept in
    // ~/Applications, with the bundle's icon.
    std::optional<std::string> launcherFile(const InstallPlace& place) const override;
    std::string launcherContents(const InstallPlace& place,
                                 const std::string& executable) const override;
    // An autostart entry in the user's folder hides the system-wide one of the same name.
    bool userAgentOverridesSwitch() const override { return true; }
};

}  // namespace app
