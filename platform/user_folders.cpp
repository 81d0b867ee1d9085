#include "platform/user_folders.hpp"

namespace platform {
namespace {

bool isAbsolute(std::string_view path) {
    return !path.empty() && path.front() == '/';
}

std::string chosenOrBesideHome(std::string_view chosen, std::string_view home,
                               std::string_view besideHome) {
    if (isAbsolute(chosen))
        return std::string(chosen);
    if (!isAbsolute(home))
        return {};
    // "/home/u/" and "/" join without a doubled slash.
    while (!home.empty() && home.back() == '/')
        home.remove_suffix(1);
    return std::string(home) + std::string(besideHome);
}

}  // namespace

std::string configFolder(std::string_view configHome, std::string_view home) {
    return chosenOrBesideHome(configHome, home, "/.config");
}

std::string dataFolder(std::string_view dataHome, std::string_view home) {
    return chosenOrBesideHome(dataHome, home, "/.local/share");
}

}  // namespace platform
