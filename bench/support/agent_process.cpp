#include "agent_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

extern char** environ;

namespace bench {
namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// The TCP port the process listens on, found through its socket descriptors; 0 if none.
std::uint16_t listeningPort(pid_t pid) {
    std::set<std::string> sockets;
    std::error_code error;
    const fs::path fds = "/proc/" + std::to_string(pid) + "/fd";
    for (auto it = fs::directory_iterator(fds, error); !error && it != fs::directory_iterator();
         it.increment(error)) {
        const auto target = fs::read_symlink(it->path(), error).string();
        if (target.rfind("socket:[", 0) == 0)
            sockets.insert(target.substr(8, target.size() - 9));
    }
    for (const char* table : {"tcp6", "tcp"}) {
        std::istringstream lines(fileText("/proc/" + std::to_string(pid) + "/net/" + table));
        std::string line;
        std::getline(lines, line);  // heading
        while (std::getline(lines, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
            fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
                timeout >> inode;
            if (state == "0A" && sockets.count(inode) != 0) {
                const auto colon = local.rfind(':');
                return static_cast<std::uint16_t>(std::stoul(local.substr(colon + 1), nullptr, 16));
            }
        }
    }
    return 0;
}

}  // namespace

std::string fileText(const std::string& path) {
    std::ifstream file(path);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

AgentProcess::AgentProcess(const std::string& program, const std::vector<std::string>& set,
                           const std::vector<std::string>& unset) {
    char folder[] = "/tmp/velmora-bench-home-XXXXXX";
    if (::mkdtemp(folder) == nullptr)
        return;
    home_ = folder;
    std::vector<std::string> environment;
    const auto named = [](const std::string& entry, const std::string& name) {
        return entry.rfind(name + "=", 0) == 0;
    };
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        bool keep = !named(text, "HOME") && !named(text, "XDG_CONFIG_HOME");
        for (const auto& name : unset)
            keep = keep && !named(text, name);
        for (const auto& added : set)
            keep = keep && !named(text, added.substr(0, added.find('=')));
        if (keep)
            environment.push_back(text);
    }
    environment.insert(environment.end(), set.begin(), set.end());
    environment.push_back("HOME=" + home_);
    environment.push_back("XDG_CONFIG_HOME=" + home_ + "/.config");
    std::vector<char*> envp;
    for (auto& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::string name = program;
    char* argv[] = {name.data(), nullptr};

    const std::string log = home_ + "/agent.log";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, envp.data()) != 0)
        pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
}

AgentProcess::~AgentProcess() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        const auto deadline = Clock::now() + std::chrono::seconds(5);
        while (::waitpid(pid_, nullptr, WNOHANG) == 0) {
            if (Clock::now() > deadline) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, nullptr, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    if (!home_.empty()) {
        std::error_code ignored;
        fs::remove_all(home_, ignored);
    }
}

bool AgentProcess::running() const {
    return pid_ > 0 && ::kill(pid_, 0) == 0 &&
           fileText("/proc/" + std::to_string(pid_) + "/stat").find(") Z") == std::string::npos;
}

std::uint16_t AgentProcess::waitForPort(std::chrono::seconds timeout) const {
    const auto deadline = Clock::now() + timeout;
    while (running() && Clock::now() < deadline) {
        if (const std::uint16_t port = listeningPort(pid_); port != 0)
            return port;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return 0;
}

std::string AgentProcess::logExcerpt() const {
    return fileText(home_ + "/agent.log").substr(0, 400);
}

}  // namespace bench
