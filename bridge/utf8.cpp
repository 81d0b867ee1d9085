#include "bridge/utf8.hpp"

#include "platform/utf8_sequence.hpp"

namespace bridge {

std::string decodeUtf8Lossy(std::span<const std::uint8_t> bytes) {
    return platform::decodeUtf8Lossy(bytes);
}

}  // namespace bridge
