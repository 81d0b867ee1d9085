#pragma once

#include <chrono>

namespace platform {

// Blocks the calling thread for a while. Injected so that tests can check waits without waiting.
class Sleeper {
  public:
    Sleeper() = default;
    Sleeper(const Sleeper&) = delete;
    Sleeper& operator=(const Sleeper&) = delete;
    virtual ~Sleeper() = default;

    virtual void sleep(std::chrono::milliseconds duration) = 0;
};

}  // namespace platform
