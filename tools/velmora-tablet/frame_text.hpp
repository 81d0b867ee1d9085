#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tablet {

// "midi", "hello", "replaced", "command", "status", or the number for other types.
std::string typeName(std::uint8_t type);
// The inverse: a name above or a number from 0 to 255.
std::optional<std::uint8_t> parseType(std::string_view text);
// Whether the type carries text (shown quoted) rather than bytes (shown in hex).
bool carriesText(std::uint8_t type);

// One received frame as a line: `hello "Studio Mac"`, `midi 90 3c 7f`, `type 9 01 02`. Text
// from the agent has its control characters made visible, so it cannot drive the terminal.
std::string describeFrame(std::uint8_t type, std::span<const std::uint8_t> payload);

}  // namespace tablet
