#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tablet {

struct HostPort {
    std::string host;
    std::uint16_t port = 0;
    bool operator==(const HostPort&) const = default;
};

// "127.0.0.1:5000", "studio.local:5000" or "[::1]:5000". Anything else is taken for the name of
// a DNS-SD service.
std::optional<HostPort> parseHostPort(std::string_view target);

}  // namespace tablet
