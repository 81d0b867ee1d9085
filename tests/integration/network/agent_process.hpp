#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace integration {

// The built agent as a process of its own, without a terminal: standard input from /dev/null,
// standard output and error into `outputFd`, a home folder of the test's. Ended with SIGTERM.
class AgentProcess {
  public:
    AgentProcess(const std::string& home, int outputFd);
    AgentProcess(const AgentProcess&) = delete;
    AgentProcess& operator=(const AgentProcess&) = delete;
    ~AgentProcess();

    pid_t pid() const { return pid_; }
    // The TCP port process `pid` listens on, found through its sockets in /proc.
    static std::optional<std::uint16_t> listeningPort(pid_t pid);
    // The port it listens on once it does, or nothing after `limit`.
    std::optional<std::uint16_t> waitForPort(std::chrono::milliseconds limit);
    // The most memory it has held at once (VmHWM), in KiB.
    std::optional<long> peakMemoryKiB() const;
    // SIGTERM, then the exit status; SIGKILL when it does not end within `limit`.
    std::optional<int> stop(std::chrono::milliseconds limit = std::chrono::seconds(5));

  private:
    pid_t pid_ = -1;
};

}  // namespace integration
