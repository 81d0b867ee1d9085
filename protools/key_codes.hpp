#pragma once

#include <cstdint>
#include <optional>

// Virtual key codes of the ANSI keyboard layout, as Pro Tools receives typed digits.
namespace protools::keyCodes {

inline constexpr std::uint16_t returnKey = 36;

// The key that types this digit, or nothing for any other character.
constexpr std::optional<std::uint16_t> digit(char c) {
    // '0' to '9'; the layout does not keep them in order.
    constexpr std::uint16_t codes[10] = {29, 18, 19, 20, 21, 23, 22, 26, 28, 25};
    if (c < '0' || c > '9')
        return std::nullopt;
    return codes[c - '0'];
}

}  // namespace protools::keyCodes
