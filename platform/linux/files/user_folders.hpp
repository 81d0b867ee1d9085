#pragma once

#include <string>

namespace platform::linux_backend {

// This user's folders, each empty when it cannot be known.
struct UserFolders {
    std::string home;    // HOME when absolute, else the password database's entry
    std::string config;  // platform::configFolder over XDG_CONFIG_HOME and home
    std::string data;    // platform::dataFolder over XDG_DATA_HOME and home
};

// Reads the environment and, without a usable HOME, the password database.
UserFolders userFolders();

}  // namespace platform::linux_backend
