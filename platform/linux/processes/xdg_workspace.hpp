#pragma once

#include <string>

#include "platform/processes.hpp"
#include "platform/workspace.hpp"

namespace platform::linux_backend {

// Opens addresses with the desktop's xdg-open, found on the search path given (the value of
// PATH). Where there is none, nothing is opened and nothing is reported: a machine without a
// desktop simply has no settings to show.
class XdgWorkspace final : public Workspace {
  public:
    XdgWorkspace(Processes& processes, std::string searchPath);

    bool openURL(const std::string& url) override;

    // The first executable regular file named `name` in the folders of `searchPath`, or "".
    // Empty entries (the current folder) are skipped.
    static std::string find(const std::string& name, const std::string& searchPath);

  private:
    Processes& processes_;
    std::string searchPath_;
};

}  // namespace platform::linux_backend
