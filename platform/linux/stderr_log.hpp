#pragma once

#include <mutex>

#include "platform/log.hpp"

namespace platform::linux_backend {

// Log lines on standard error, time-stamped like the system log, one write per line.
class StderrLog final : public Log {
  public:
    void line(std::string_view text) override;

  private:
    std::mutex mutex_;
};

}  // namespace platform::linux_backend
