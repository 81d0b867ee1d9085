#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace bridge {

// The longest tablet name the agent keeps, in user-perceived characters: what a menu row can
// show. A hello frame may carry 64 KiB, which every menu rebuild and log line would copy.
inline constexpr std::size_t maxTabletNameCharacters = 64;
// And in bytes: a single character may carry any number of combining marks.
inline constexpr std::size_t maxTabletNameBytes = 1024;

// The name in a tablet's hello payload: decoded as UTF-8 with U+FFFD for every ill-formed
// sequence, then cut to maxTabletNameCharacters (or maxTabletNameBytes), ending in "…" when cut.
std::string tabletName(std::span<const std::uint8_t> payload);

}  // namespace bridge
