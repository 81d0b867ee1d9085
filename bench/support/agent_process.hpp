#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace bench {

// The agent program run as its own process, as a user would run it, with a scratch home folder
// of its own (removed afterwards). Ended with SIGTERM, then SIGKILL, when this goes.
class AgentProcess {
  public:
    // The variables of this process's environment, less those named in `unset`, with `set`
    // ("NAME=value") added.
    explicit AgentProcess(const std::string& program, const std::vector<std::string>& set = {},
                          const std::vector<std::string>& unset = {});
    AgentProcess(const AgentProcess&) = delete;
    AgentProcess& operator=(const AgentProcess&) = delete;
    ~AgentProcess();

    pid_t pid() const { return pid_; }
    bool running() const;
    // Waits until it listens for tablets; the port, or 0.
    std::uint16_t waitForPort(std::chrono::seconds timeout) const;
    // The start of what it wrote to its standard output and error.
    std::string logExcerpt() const;

  private:
    std::string home_;
    pid_t pid_ = -1;
};

// The text of a file, or "".
std::string fileText(const std::string& path);

}  // namespace bench
