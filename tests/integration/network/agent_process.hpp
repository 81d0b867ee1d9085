#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace integration {

// Ends an agent the test started: SIGTERM, then its wait status. SIGKILL only when it has not
// ended within `limit` (a sanitizer's exit checks take a while), which fails the test, as does
// any end but exit status 0 or death by that SIGTERM: a sanitizer report ends the agent with
// another status. `drainFd`, when not -1, is a terminal or pipe of the agent's output that is
// read meanwhile, so that the agent never waits to write its last lines.
std::optional<int> stopAgent(pid_t pid, std::chrono::milliseconds limit = std::chrono::seconds(60),
                             int drainFd = -1);

// In the child between fork and exec: SIGTERM when the test's thread that forked it ends, so an
// agent never outlives a test process that crashed or timed out. `parent` is the pid before
// the fork; a parent already gone ends the child at once.
void endWithParent(pid_t parent);

// The built agent as a process of its own, without a terminal: standard input from /dev/null,
// standard output and error into `outputFd`, a home folder of the test's. Ended with SIGTERM,
// which it must survive cleanly (see stopAgent).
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
    // stopAgent: SIGTERM, then the wait status; nothing if it had to be killed.
    std::optional<int> stop(std::chrono::milliseconds limit = std::chrono::seconds(60));

  private:
    pid_t pid_ = -1;
};

}  // namespace integration
