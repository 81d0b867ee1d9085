#pragma once

#include <string>

namespace platform {

// Process-wide texts fixed once at start and only read afterwards, from any thread.
struct Identity {
    std::string portName = "QX Velmora";
    std::string serviceType = "_qxvelmora._tcp";
    std::string macName = "Mac";
    std::string appVersion = "?";
};

}  // namespace platform
