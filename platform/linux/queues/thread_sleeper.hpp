#pragma once

#include "platform/sleeper.hpp"

namespace platform::linux_backend {

// Sleeps the calling thread.
class ThreadSleeper final : public Sleeper {
  public:
    void sleep(std::chrono::milliseconds duration) override;
};

}  // namespace platform::linux_backend
