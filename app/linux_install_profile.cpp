#include "app/linux_install_profile.hpp"

#include "app/desktop_entry.hpp"
#include "platform/user_folders.hpp"

namespace app {

std::string LinuxInstallProfile::systemAgentFile(const InstallPlace& place) const {
    return place.root + "/etc/xdg/autostart/" + place.bundleIdentifier + ".desktop";
}

std::string LinuxInstallProfile::applicationsFolder(const InstallPlace& place) const {
    if (place.asRoot || place.home.empty())
        return place.root + "/Applications";
    return place.home + "/Applications";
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

std::optional<std::string> LinuxInstallProfile::launcherFile(const InstallPlace& place) const {
    const std::string data = platform::dataFolder(place.dataHome, place.home);
    if (data.empty())
        return std::nullopt;
    return data + "/applications/" + place.bundleIdentifier + ".desktop";
}

std::string LinuxInstallProfile::launcherContents(const InstallPlace& place,
                                                  const std::string& executable) const {
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Velmora by Brisvane\n"
           "Comment=Pro Tools HUI control surface for the iPad app\n"
           "Exec=" +
           desktopExecValue({executable}) +
           "\n"
           "Icon=" +
           desktopStringValue(place.bundlePath.value_or("") +
                              "/Contents/Resources/icons/velmora-waiting.svg") +
           "\n"
           "Terminal=false\n"
           "Categories=AudioVideo;Audio;Midi;\n";
}

Launch LinuxInstallProfile::relaunch(const std::string&, const std::string& executable) const {
    return {executable, {}};
}

}  // namespace app
