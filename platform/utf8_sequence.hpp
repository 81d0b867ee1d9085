#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace platform {

// The UTF-8 sequence at the start of some bytes: how many bytes belong to it (at least one for
// any input that is not empty) and whether they form a well-formed character. When they do not,
// those bytes are one maximal ill-formed subpart, which lossy decoders replace by one U+FFFD.
struct Utf8Sequence {
    std::size_t length = 0;
    bool wellFormed = false;
};

Utf8Sequence utf8SequenceAt(std::span<const std::uint8_t> bytes);

}  // namespace platform
