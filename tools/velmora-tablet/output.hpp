#pragma once

#include <chrono>
#include <string_view>

namespace tablet {

// Lines on standard output, each stamped with the seconds since the tool started and flushed
// at once so that a script or a test reading the pipe sees it immediately.
class Output {
  public:
    void line(std::string_view text);
    // Errors go to standard error, stamped the same way.
    void error(std::string_view text);

  private:
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

}  // namespace tablet
