#pragma once

#include "platform/processes.hpp"

namespace platform::linux_backend {

// Starts programs with posix_spawn in a session of their own, with standard input and output
// on /dev/null so they neither read the terminal nor draw over it, and default signal handling.
// A thread waits for each one so that none is left behind as a zombie while we run.
class PosixProcesses final : public Processes {
  public:
    Result<void> launch(const std::string& program,
                        const std::vector<std::string>& arguments) override;
};

}  // namespace platform::linux_backend
