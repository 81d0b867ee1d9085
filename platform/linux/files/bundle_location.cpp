#include "platform/linux/files/bundle_location.hpp"

#include <filesystem>
#include <system_error>

namespace platform::linux_backend {

BundleLocation bundleAround(const std::string& executablePath) {
    const std::filesystem::path executable(executablePath);
    const auto macos = executable.parent_path();
    const auto contents = macos.parent_path();
    if (macos.filename() == "MacOS" && contents.filename() == "Contents") {
        return {contents.parent_path().string(), executablePath};
    }
    return {macos.string(), executablePath};
}

BundleLocation runningBundle() {
    std::error_code error;
    const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    return bundleAround(error ? std::string() : executable.string());
}

}  // namespace platform::linux_backend
