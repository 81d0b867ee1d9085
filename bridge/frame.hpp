#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace bridge {

// Frame types on the tablet connection.
enum class FrameType : std::uint8_t { midi = 0, hello = 1, replaced = 2, command = 3, status = 4 };

namespace Frame {

inline constexpr std::size_t headerSize = 3;
inline constexpr std::size_t maxPayload = 0xFFFF;

// Type byte, big-endian 16-bit payload length, payload. A payload longer than the length field
// can say gives no frame at all rather than one whose length lies about its payload.
std::optional<std::vector<std::uint8_t>> make(std::uint8_t type,
                                              std::span<const std::uint8_t> payload);

// The UTF-8 bytes of a text payload.
inline std::span<const std::uint8_t> textBytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace Frame
}  // namespace bridge
