#pragma once

#include <string>
#include <utility>
#include <vector>

#include "platform/linux/processes/start_environment.hpp"
#include "platform/processes.hpp"

namespace platform::linux_backend {

// Starts programs with posix_spawn in a session of their own, with standard input and output
// on /dev/null so they neither read the terminal nor draw over it, and default signal handling.
// A thread waits for each one so that none is left behind as a zombie while we run. They get
// `environment`, by default the one this program was started with, never its own settings.
class PosixProcesses final : public Processes {
  public:
    explicit PosixProcesses(std::vector<std::string> environment = startEnvironment())
        : environment_(std::move(environment)) {}

    Result<void> launch(const std::string& program,
                        const std::vector<std::string>& arguments) override;

  private:
    const std::vector<std::string> environment_;
};

}  // namespace platform::linux_backend
