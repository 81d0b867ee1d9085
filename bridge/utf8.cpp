#include "bridge/utf8.hpp"

#include "platform/utf8_sequence.hpp"

namespace bridge {
namespace {

constexpr char replacement[] = "\xEF\xBF\xBD";

}  // namespace

std::string decodeUtf8Lossy(std::span<const std::uint8_t> bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto sequence = platform::utf8SequenceAt(bytes.subspan(i));
        if (sequence.wellFormed) {
            out.append(reinterpret_cast<const char*>(bytes.data() + i), sequence.length);
        } else {
            out += replacement;
        }
        i += sequence.length;
    }
    return out;
}

}  // namespace bridge
