#include "bridge/utf8.hpp"

namespace bridge {
namespace {

constexpr char replacement[] = "\xEF\xBF\xBD";

}  // namespace

std::string decodeUtf8Lossy(std::span<const std::uint8_t> bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        const std::uint8_t lead = bytes[i];
        if (lead < 0x80) {
            out += static_cast<char>(lead);
            ++i;
            continue;
        }
        std::size_t length = 0;
        std::uint8_t low = 0x80, high = 0xBF;  // allowed range of the second byte
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            if (lead == 0xE0)
                low = 0xA0;  // no overlong forms
            if (lead == 0xED)
                high = 0x9F;  // no surrogates
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            if (lead == 0xF0)
                low = 0x90;  // no overlong forms
            if (lead == 0xF4)
                high = 0x8F;  // nothing above U+10FFFF
        }
        if (length == 0) {
            out += replacement;
            ++i;
            continue;
        }
        // Consume the longest valid prefix; if it is not the whole sequence, that prefix is one
        // maximal ill-formed subpart and becomes one replacement character.
        std::size_t k = 1;
        while (k < length && i + k < bytes.size()) {
            const std::uint8_t lo = k == 1 ? low : std::uint8_t{0x80};
            const std::uint8_t hi = k == 1 ? high : std::uint8_t{0xBF};
            if (bytes[i + k] < lo || bytes[i + k] > hi)
                break;
            ++k;
        }
        if (k == length) {
            out.append(reinterpret_cast<const char*>(bytes.data() + i), length);
        } else {
            out += replacement;
        }
        i += k;
    }
    return out;
}

}  // namespace bridge
