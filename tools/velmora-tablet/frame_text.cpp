#include "frame_text.hpp"

#include <array>
#include <charconv>

#include "hex.hpp"
#include "platform/printable.hpp"

namespace tablet {
namespace {

constexpr std::array<std::string_view, 5> names{"midi", "hello", "replaced", "command", "status"};

}  // namespace

std::string typeName(std::uint8_t type) {
    if (type < names.size())
        return std::string(names[type]);
    return std::to_string(type);
}

std::optional<std::uint8_t> parseType(std::string_view text) {
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (text == names[i])
            return static_cast<std::uint8_t>(i);
    }
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || text.empty() || value > 255)
        return std::nullopt;
    return static_cast<std::uint8_t>(value);
}

bool carriesText(std::uint8_t type) {
    return type >= 1 && type <= 4;
}

std::string describeFrame(std::uint8_t type, std::span<const std::uint8_t> payload) {
    if (carriesText(type)) {
        const std::string_view text(reinterpret_cast<const char*>(payload.data()), payload.size());
        return typeName(type) + " \"" + platform::printable(text) + "\"";
    }
    std::string line = type == 0 ? "midi" : "type " + std::to_string(type);
    if (!payload.empty())
        line += " " + toHex(payload);
    return line;
}

}  // namespace tablet
