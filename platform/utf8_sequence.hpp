#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace platform {

// The UTF-8 sequence at the start of some bytes: how many bytes belong to it (at least one for
// any input that is not empty) and whether they form a well-formed character. When they do not,
// those bytes are one maximal ill-formed subpart, which lossy decoders replace by one U+FFFD.
struct Utf8Sequence {
    std::size_t length = 0;
    bool wellFormed = false;
};

Utf8Sequence utf8SequenceAt(std::span<const std::uint8_t> bytes);

// Decodes UTF-8, replacing each maximal ill-formed subpart by U+FFFD, so the result is always
// well-formed UTF-8.
std::string decodeUtf8Lossy(std::span<const std::uint8_t> bytes);
std::string decodeUtf8Lossy(std::string_view text);

}  // namespace platform
