#include "platform/linux/check/system_probes.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

namespace platform::linux_backend {

CheckLine probeRunningAgent(const std::string& programName) {
    CheckLine line;
    const pid_t self = ::getpid();
    const uid_t user = ::getuid();
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string pid = entry.path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos || pid == std::to_string(self))
            continue;
        struct stat status {};
        if (::stat(entry.path().c_str(), &status) != 0 || status.st_uid != user)
            continue;
        std::error_code unreadable;
        std::string program = std::filesystem::read_symlink(entry.path() / "exe", unreadable);
        if (unreadable)
            continue;
        const std::string deleted = " (deleted)";
        if (program.size() > deleted.size() &&
            program.compare(program.size() - deleted.size(), deleted.size(), deleted) == 0)
            program.resize(program.size() - deleted.size());
        if (std::filesystem::path(program).filename() == programName) {
            line.ok = true;
            line.found = "running: process " + pid + " (" + program + ")";
            return line;
        }
    }
    line.found = "not running";
    line.mend = "start it: velmora, or from the desktop's menu";
    return line;
}

}  // namespace platform::linux_backend
