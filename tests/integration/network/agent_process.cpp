#include "agent_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>
#include <utility>

#include "integration/common.hpp"

namespace integration {
namespace {

std::string described(int status) {
    if (WIFEXITED(status))
        return "exit status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status))
        return "killed by signal " + std::to_string(WTERMSIG(status));
    return "wait status " + std::to_string(status);
}

}  // namespace

void endWithParent(pid_t parent) {
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != parent)
        ::_exit(127);
}

std::optional<int> stopAgent(pid_t pid, std::chrono::milliseconds limit, int drainFd) {
    if (pid <= 0)
        return std::nullopt;
    ::kill(pid, SIGTERM);
    const auto end = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (std::chrono::steady_clock::now() < end) {
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            const bool clean = (WIFEXITED(status) && WEXITSTATUS(status) == 0) ||
                               (WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
            if (!clean)
                ADD_FAILURE() << "the agent did not end cleanly on SIGTERM: " << described(status);
            return status;
        }
        if (drainFd >= 0) {
            char buffer[4096];
            while (::read(drainFd, buffer, sizeof buffer) > 0) {
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    ADD_FAILURE() << "the agent did not end within " << limit.count()
                  << " ms of SIGTERM and was killed";
    return std::nullopt;
}

std::optional<std::uint16_t> AgentProcess::listeningPort(pid_t pid) {
    std::set<std::string> inodes;
    std::error_code error;
    for (const auto& entry :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
        const auto target = std::filesystem::read_symlink(entry.path(), error).string();
        if (!error && target.rfind("socket:[", 0) == 0)
            inodes.insert(target.substr(8, target.size() - 9));
    }
    for (const std::string table : {"tcp6", "tcp"}) {
        std::ifstream lines("/proc/" + std::to_string(pid) + "/net/" + table);
        std::string line;
        std::getline(lines, line);  // header
        while (std::getline(lines, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
            fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
                timeout >> inode;
            if (state == "0A" && inodes.count(inode) != 0)
                return static_cast<std::uint16_t>(
                    std::stoul(local.substr(local.find(':') + 1), nullptr, 16));
        }
    }
    return std::nullopt;
}

AgentProcess::AgentProcess(const std::string& home, int outputFd) {
    const pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ != 0)
        return;
    endWithParent(parent);
    const int input = ::open("/dev/null", O_RDONLY);
    ::dup2(input, STDIN_FILENO);
    ::dup2(outputFd, STDOUT_FILENO);
    ::dup2(outputFd, STDERR_FILENO);
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
    ::setenv("JACK_NO_START_SERVER", "1", 1);
    ::execl(agentPath.c_str(), agentPath.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
}

AgentProcess::~AgentProcess() {
    static_cast<void>(stop());
}

std::optional<std::uint16_t> AgentProcess::waitForPort(std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (auto port = listeningPort(pid_))
            return port;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return std::nullopt;
}

std::optional<long> AgentProcess::peakMemoryKiB() const {
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stol(line.substr(6));
    }
    return std::nullopt;
}

std::optional<int> AgentProcess::stop(std::chrono::milliseconds limit) {
    return stopAgent(std::exchange(pid_, -1), limit);
}

}  // namespace integration
