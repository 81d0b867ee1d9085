#pragma once

#include <string>
#include <vector>

#include "platform/result.hpp"

namespace platform {

// Starts other programs.
class Processes {
  public:
    Processes() = default;
    Processes(const Processes&) = delete;
    Processes& operator=(const Processes&) = delete;
    virtual ~Processes() = default;

    // Starts `program` (a path) with `arguments`, detached from this process: it has its own
    // session, no terminal, and goes on running when this process ends. Returns once it is
    // started; when it could not be, fails with `program` as the reason and the system's error.
    [[nodiscard]] virtual Result<void> launch(const std::string& program,
                                              const std::vector<std::string>& arguments) = 0;
};

}  // namespace platform
