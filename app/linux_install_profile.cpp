#include "app/linux_install_profile.hpp"

#include "app/desktop_entry.hpp"

namespace app {

std::string LinuxInstallProfile::systemAgentFile(const InstallPlace& place) const {
    return place.root + "/etc/xdg/autostart/" + place.bundleIdentifier + ".desktop";
}

std::string LinuxInstallProfile::agentFolder(const InstallPlace& place) const {
    return place.configHome + "/autostart";
}

std::string LinuxInstallProfile::agentFile(const InstallPlace& place) const {
    return agentFolder(place) + "/" + place.bundleIdentifier + ".desktop";
}

std::string LinuxInstallProfile::agentContents(const InstallPlace&,
                                               const std::string& executable) const {
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Velmora by Brisvane\n"
           "Exec=" +
           desktopExecValue({executable}) +
           "\n"
           "Terminal=false\n";
}

bool LinuxInstallProfile::agentIsRight(std::string_view contents,
                                       const std::string& executable) const {
    const auto exec = desktopEntryValue(contents, "Exec");
    if (!exec)
        return false;
    const auto arguments = desktopExecArguments(*exec);
    return arguments && *arguments == std::vector<std::string>{executable};
}

Launch LinuxInstallProfile::relaunch(const std::string&, const std::string& executable) const {
    return {executable, {}};
}

}  // namespace app
