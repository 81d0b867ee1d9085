#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tablet {

// "90 3c 7f", "903C7F" and "90,3c,7f" all read as the same three bytes; an odd digit count or a
// character that is not a hex digit or a separator gives nothing.
std::optional<std::vector<std::uint8_t>> parseHex(std::string_view text);

// Lowercase pairs separated by single spaces.
std::string toHex(std::span<const std::uint8_t> bytes);

}  // namespace tablet
