#include "platform/utf8_sequence.hpp"

namespace platform {
namespace {

constexpr char replacement[] = "\xEF\xBF\xBD";

}  // namespace

Utf8Sequence utf8SequenceAt(std::span<const std::uint8_t> bytes) {
    if (bytes.empty())
        return {};
    const std::uint8_t lead = bytes[0];
    if (lead < 0x80)
        return {1, true};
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
    } else {
        return {1, false};  // a continuation byte, or a lead no character can start with
    }
    // The longest valid prefix; when it is not the whole sequence, it is the ill-formed subpart.
    std::size_t k = 1;
    while (k < length && k < bytes.size()) {
        const std::uint8_t lo = k == 1 ? low : std::uint8_t{0x80};
        const std::uint8_t hi = k == 1 ? high : std::uint8_t{0xBF};
        if (bytes[k] < lo || bytes[k] > hi)
            break;
        ++k;
    }
    return {k, k == length};
}

std::string decodeUtf8Lossy(std::span<const std::uint8_t> bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto sequence = utf8SequenceAt(bytes.subspan(i));
        if (sequence.wellFormed) {
            out.append(reinterpret_cast<const char*>(bytes.data() + i), sequence.length);
        } else {
            out += replacement;
        }
        i += sequence.length;
    }
    return out;
}

std::string decodeUtf8Lossy(std::string_view text) {
    return decodeUtf8Lossy(
        std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

}  // namespace platform
