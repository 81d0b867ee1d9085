#pragma once

#include <string>

namespace platform::linux_backend {

// Where the running program lives: its executable and the bundle folder around it.
struct BundleLocation {
    std::string bundlePath;      // ".../Velmora.app", or the executable's folder when unbundled
    std::string executablePath;  // ".../Velmora.app/Contents/MacOS/Brisvane Velmora"
};

// The bundle around `executablePath`: three folders up when it sits in Contents/MacOS.
BundleLocation bundleAround(const std::string& executablePath);

// The running program's location, from /proc/self/exe.
BundleLocation runningBundle();

}  // namespace platform::linux_backend
