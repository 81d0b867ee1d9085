#pragma once

// Backends for when a service has nobody behind it.

#include <optional>

#include "platform/alerts.hpp"
#include "platform/defaults.hpp"

namespace platform::linux_backend {

// Without a home folder nothing is kept: every key reads as 0 and writes go nowhere.
class NoDefaults final : public Defaults {
  public:
    std::int64_t integerForKey(std::string_view) override { return 0; }
    void setInteger(std::int64_t, std::string_view) override {}
};

// Without anyone to ask, the answer is "no consent".
class NoAlerts final : public Alerts {
  public:
    void activate() override {}
    std::optional<std::size_t> runModal(const Alert&) override { return std::nullopt; }
};

}  // namespace platform::linux_backend
