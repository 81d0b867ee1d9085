#include "platform/linux/processes/xdg_workspace.hpp"

#include <sys/stat.h>
#include <unistd.h>

namespace platform::linux_backend {

XdgWorkspace::XdgWorkspace(Processes& processes, std::string searchPath)
    : processes_(processes), searchPath_(std::move(searchPath)) {}

bool XdgWorkspace::openURL(const std::string& url) {
    const std::string opener = find("xdg-open", searchPath_);
    if (opener.empty())
        return false;
    return processes_.launch(opener, {url}).ok();
}

std::string XdgWorkspace::find(const std::string& name, const std::string& searchPath) {
    std::size_t start = 0;
    while (start <= searchPath.size()) {
        const auto colon = searchPath.find(':', start);
        const auto end = colon == std::string::npos ? searchPath.size() : colon;
        const std::string folder = searchPath.substr(start, end - start);
        start = end + 1;
        if (folder.empty())
            continue;
        const std::string candidate = folder + "/" + name;
        struct stat info {};
        if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
            ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return "";
}

}  // namespace platform::linux_backend
