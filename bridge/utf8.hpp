#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace bridge {

// Decodes UTF-8, replacing each maximal ill-formed subpart by U+FFFD, so the result is always
// well-formed UTF-8.
std::string decodeUtf8Lossy(std::span<const std::uint8_t> bytes);

}  // namespace bridge
