#include "agent_log.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "desktop_services.hpp"
#include "integration/common.hpp"
#include "support/temporary_folder.hpp"

namespace integration {
namespace {

// The lines journalctl has from process `pid`, message text only.
std::string journalOf(pid_t pid) {
    testing_support::TemporaryFolder folder;
    const std::string output = folder / "journal.txt";
    ChildProcess journalctl(
        {"journalctl", "_PID=" + std::to_string(pid), "-o", "cat", "--no-pager"},
        environmentWith({}), output);
    static_cast<void>(journalctl.waitForExit(20));
    return fileText(output);
}

// Lines a syslog daemon wrote for process `pid` ("Brisvane Velmora[pid]: ...").
std::string syslogOf(pid_t pid) {
    const std::string tag = "Brisvane Velmora[" + std::to_string(pid) + "]: ";
    std::string found;
    for (const char* path : {"/var/log/syslog", "/var/log/messages", "/var/log/user.log"}) {
        std::ifstream lines(path);
        for (std::string line; std::getline(lines, line);) {
            const auto at = line.find(tag);
            if (at != std::string::npos)
                found += line.substr(at + tag.size()) + "\n";
        }
    }
    return found;
}

}  // namespace

std::string agentLog(pid_t pid, const std::string& outputFile) {
    std::string log = fileText(outputFile);
    if (std::filesystem::exists("/run/systemd/journal/socket"))
        log += journalOf(pid);
    else if (std::filesystem::exists("/dev/log"))
        log += syslogOf(pid);
    return log;
}

}  // namespace integration
