#pragma once

#include <cstdint>
#include <string_view>

namespace platform {

// The user's stored settings: integers by key. A missing key reads as 0.
class Defaults {
  public:
    Defaults() = default;
    Defaults(const Defaults&) = delete;
    Defaults& operator=(const Defaults&) = delete;
    virtual ~Defaults() = default;

    virtual std::int64_t integerForKey(std::string_view key) = 0;
    virtual void setInteger(std::int64_t value, std::string_view key) = 0;
};

}  // namespace platform
