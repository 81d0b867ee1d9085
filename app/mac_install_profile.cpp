#include "app/mac_install_profile.hpp"

#include "platform/property_list.hpp"

namespace app {

std::string MacInstallProfile::systemAgentFile(const InstallPlace& place) const {
    return place.root + "/Library/LaunchAgents/" + place.bundleIdentifier + ".plist";
}

std::string MacInstallProfile::agentFolder(const InstallPlace& place) const {
    return place.home + "/Library/LaunchAgents";
}

std::string MacInstallProfile::agentFile(const InstallPlace& place) const {
    return agentFolder(place) + "/" + place.bundleIdentifier + ".plist";
}

std::string MacInstallProfile::agentContents(const InstallPlace& place,
                                             const std::string& executable) const {
    using platform::PropertyList;
    return platform::formatPropertyList(PropertyList{PropertyList::Dictionary{
        {"Label", place.bundleIdentifier},
        {"ProgramArguments", PropertyList::Array{executable}},
        {"RunAtLoad", true},
        {"LimitLoadToSessionType", "Aqua"},
    }});
}

bool MacInstallProfile::agentIsRight(std::string_view contents,
                                     const std::string& executable) const {
    const auto agent = platform::parsePropertyList(contents);
    if (!agent || agent.value().dictionary() == nullptr || agent.value().dictionary()->empty())
        return false;
    const auto* arguments = agent.value().find("ProgramArguments");
    if (arguments == nullptr || arguments->array() == nullptr)
        return false;
    const auto& list = *arguments->array();
    return list.size() == 1 && list.front().string() != nullptr &&
           *list.front().string() == executable;
}

Launch MacInstallProfile::relaunch(const std::string& destination, const std::string&) const {
    // A new instance even though this one, with the same identifier, is still running.
    return {"/usr/bin/open", {"-n", destination}};
}

}  // namespace app
