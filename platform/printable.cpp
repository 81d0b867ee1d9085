#include "platform/printable.hpp"

#include <cstdint>
#include <cstdio>
#include <span>

#include "platform/utf8_sequence.hpp"

namespace platform {
namespace {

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
        // C1 controls (U+0080..U+009F) are two-byte sequences C2 80..C2 9F.
        if (length == 2 && lead == 0xC2 && static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
            appendEscape(out, "\\u%04x", static_cast<unsigned char>(text[i + 1]));
        } else {
            out.append(text.substr(i, length));
        }
        i += length;
    }
    return out;
}

}  // namespace platform
