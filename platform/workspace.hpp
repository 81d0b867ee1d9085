#pragma once

#include <string>

namespace platform {

// The desktop's opener of addresses (settings pages, web pages).
class Workspace {
  public:
    Workspace() = default;
    Workspace(const Workspace&) = delete;
    Workspace& operator=(const Workspace&) = delete;
    virtual ~Workspace() = default;

    // Asks the desktop to open `url` and returns at once; false when it could not even be asked.
    [[nodiscard]] virtual bool openURL(const std::string& url) = 0;
};

}  // namespace platform
