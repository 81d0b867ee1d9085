#pragma once

#include <string_view>

namespace platform {

// The system log. One call writes one line; the backend makes control characters visible so
// that text from a peer can neither drive a terminal nor forge a second line.
class Log {
  public:
    Log() = default;
    Log(const Log&) = delete;
    Log& operator=(const Log&) = delete;
    virtual ~Log() = default;

    virtual void line(std::string_view text) = 0;
};

}  // namespace platform
