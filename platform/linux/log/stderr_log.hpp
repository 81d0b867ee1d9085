#pragma once

#include <unistd.h>

#include "platform/linux/log/async_writer.hpp"
#include "platform/log.hpp"

namespace platform::linux_backend {

// Log lines on standard error, time-stamped like the system log when they are made and written
// by a thread of their own, so that a stderr nobody reads never holds up the relay.
class StderrLog final : public Log {
  public:
    void line(std::string_view text) override;

  private:
    AsyncWriter writer_{STDERR_FILENO};
};

}  // namespace platform::linux_backend
