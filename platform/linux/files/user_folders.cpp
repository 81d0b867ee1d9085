#include "platform/linux/files/user_folders.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "platform/user_folders.hpp"

namespace platform::linux_backend {
namespace {

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

std::string homeFolder() {
    std::string home = environment("HOME");
    if (!home.empty() && home.front() == '/')
        return home;
    // No usable HOME: the password database knows the user's home.
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
        found != nullptr && found->pw_dir != nullptr && found->pw_dir[0] == '/')
        return found->pw_dir;
    return "";
}

}  // namespace

UserFolders userFolders() {
    UserFolders folders;
    folders.home = homeFolder();
    folders.config = configFolder(environment("XDG_CONFIG_HOME"), folders.home);
    folders.data = dataFolder(environment("XDG_DATA_HOME"), folders.home);
    return folders;
}

}  // namespace platform::linux_backend
