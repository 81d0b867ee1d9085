#include "connect_target.hpp"

#include <charconv>

namespace tablet {

std::optional<HostPort> parseHostPort(std::string_view target) {
    const auto colon = target.rfind(':');
    if (colon == std::string_view::npos || colon == 0)
        return std::nullopt;
    const std::string_view portText = target.substr(colon + 1);
    unsigned port = 0;
    const auto [end, error] =
        std::from_chars(portText.data(), portText.data() + portText.size(), port);
    if (portText.empty() || error != std::errc() || end != portText.data() + portText.size() ||
        port == 0 || port > 65535) {
        return std::nullopt;
    }
    std::string_view host = target.substr(0, colon);
    if (host.front() == '[') {
        if (host.size() < 3 || host.back() != ']')
            return std::nullopt;
        host = host.substr(1, host.size() - 2);
    } else if (host.find(':') != std::string_view::npos ||
               host.find(' ') != std::string_view::npos) {
        return std::nullopt;  // a bare IPv6 address needs brackets; names with spaces are services
    }
    return HostPort{std::string(host), static_cast<std::uint16_t>(port)};
}

}  // namespace tablet
