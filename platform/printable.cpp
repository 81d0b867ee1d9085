#include "platform/printable.hpp"

#include <cstdint>
#include <cstdio>
#include <span>

#include "platform/utf8_sequence.hpp"

namespace platform {
namespace {

// The code point of a well-formed sequence of two or three bytes.
char32_t codePointOf(std::string_view sequence) {
    const auto byte = [&](std::size_t i) { return static_cast<char32_t>(sequence[i]) & 0xFF; };
    if (sequence.size() == 2)
        return ((byte(0) & 0x1F) << 6) | (byte(1) & 0x3F);
    return ((byte(0) & 0x0F) << 12) | ((byte(1) & 0x3F) << 6) | (byte(2) & 0x3F);
}

// C1 controls (NEL, U+0085, among them), the line and paragraph separators, which break a menu
// row or a log line as a line feed does, and the bidirectional controls: marks, embeddings,
// overrides and isolates would reorder the text around them, so that a name could make a log
// line or a menu row read as something else.
bool isControl(char32_t c) {
    return (c >= 0x80 && c <= 0x9F) || c == 0x2028 || c == 0x2029 || c == 0x061C || c == 0x200E ||
           c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

void appendEscape(std::string& out, const char* format, unsigned value) {
    char buffer[12];
    std::snprintf(buffer, sizeof buffer, format, value);
    out += buffer;
}

}  // namespace

std::string printable(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        if (lead < 0x80) {
            switch (lead) {
                case '\n':
                    out += "\\n";
                    break;
                case '\r':
                    out += "\\r";
                    break;
                case '\t':
                    out += "\\t";
                    break;
                case '\\':
                    out += "\\\\";
                    break;
                default:
                    if (lead < 0x20 || lead == 0x7F) {
                        appendEscape(out, "\\x%02x", lead);
                    } else {
                        out += static_cast<char>(lead);
                    }
            }
            ++i;
            continue;
        }
        const auto sequence = utf8SequenceAt(
            std::span(reinterpret_cast<const std::uint8_t*>(text.data()) + i, text.size() - i));
        const std::size_t length = sequence.wellFormed ? sequence.length : 0;
        if (length == 0) {
            appendEscape(out, "\\x%02x", lead);
            ++i;
            continue;
        }
        const char32_t c = length <= 3 ? codePointOf(text.substr(i, length)) : 0;
        if (isControl(c)) {
            appendEscape(out, "\\u%04x", static_cast<unsigned>(c));
        } else {
            out.append(text.substr(i, length));
        }
        i += length;
    }
    return out;
}

}  // namespace platform
