#include "platform/unicode_letters.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>

namespace platform {

std::string lowercaseLetters(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(utf8.data());
    // Titles are short; anything past what the decoder can index is ignored.
    const auto length = static_cast<std::int32_t>(std::min<std::size_t>(utf8.size(), INT32_MAX));
    std::int32_t i = 0;
    while (i < length) {
        UChar32 c = 0;
        // Ill-formed sequences come back negative, and i moves past them.
        U8_NEXT(bytes, i, length, c);
        if (c < 0 || !u_isalpha(c))
            continue;
        const auto lower = static_cast<std::uint32_t>(u_tolower(c));
        std::uint8_t encoded[U8_MAX_LENGTH];
        std::int32_t n = 0;
        U8_APPEND_UNSAFE(encoded, n, lower);
        out.append(reinterpret_cast<const char*>(encoded), static_cast<std::size_t>(n));
    }
    return out;
}

}  // namespace platform
