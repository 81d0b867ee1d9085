#pragma once

#include "app/install_profile.hpp"

namespace app {

// macOS: a launchd agent property list in ~/Library/LaunchAgents, switched off by a file of the
// same name in /Library/LaunchAgents, and the copy started through "open -n".
class MacInstallProfile final : public InstallProfile {
  public:
    std::string systemAgentFile(const InstallPlace& place) const override;
    std::string agentFolder(const InstallPlace& place) const override;
    std::string agentFile(const InstallPlace& place) const override;
    std::string agentContents(const InstallPlace& place,
                              const std::string& executable) const override;
    bool agentIsRight(std::string_view contents, const std::string& executable) const override;
    Launch relaunch(const std::string& destination, const std::string& executable) const override;
};

}  // namespace app
