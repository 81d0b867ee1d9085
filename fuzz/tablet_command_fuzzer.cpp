// Any bytes as the payload of a command frame: decoded as the receive loop decodes them, then
// parsed. Besides crashes and undefined behaviour, checks what a parsed command promises.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "bridge/tablet_command.hpp"
#include "bridge/utf8.hpp"
#include "protools/pro_tools_counter.hpp"

namespace {

void check(bool condition) {
    if (!condition)
        std::abort();
}

// An independent reading of well-formed UTF-8 (Unicode 15, table 3-7).
bool wellFormed(std::string_view text) {
    std::size_t at = 0;
    while (at < text.size()) {
        const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
        const unsigned lead = byte(at);
        std::size_t length = 0;
        unsigned low = 0x80, high = 0xBF;
        if (lead < 0x80) {
            length = 1;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            if (lead == 0xE0)
                low = 0xA0;
            if (lead == 0xED)
                high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            if (lead == 0xF0)
                low = 0x90;
            if (lead == 0xF4)
                high = 0x8F;
        } else {
            return false;
        }
        if (at + length > text.size())
            return false;
        for (std::size_t i = 1; i < length; ++i) {
            const unsigned next = byte(at + i);
            const unsigned min = i == 1 ? low : 0x80;
            const unsigned max = i == 1 ? high : 0xBF;
            if (next < min || next > max)
                return false;
        }
        at += length;
    }
    return true;
}

bool isCounterKey(std::string_view mode) {
    for (std::string_view key : protools::ProToolsCounter::keys) {
        if (mode == key)
            return true;
    }
    return false;
}

void checkParse(std::string_view text) {
    const auto parsed = bridge::parseTabletCommand(text);
    if (!parsed) {
        // The exact forms are always accepted.
        check(text != "looprecord");
        if (text.substr(0, 8) == "counter:")
            check(!isCounterKey(text.substr(8)));
        return;
    }
    if (std::holds_alternative<bridge::LoopRecordCommand>(*parsed)) {
        check(text == "looprecord");
    } else if (const auto* roll = std::get_if<bridge::RollCommand>(&*parsed)) {
        check(roll->name == "preroll" || roll->name == "postroll");
        check(text.size() > roll->name.size() + 1);
        check(text.substr(0, roll->name.size() + 1) == roll->name + ":");
        check(!std::isnan(roll->seconds) && roll->seconds >= 0 && roll->seconds <= 60);
        const auto amount = text.substr(roll->name.size() + 1);
        const auto again = bridge::readNumber(amount);
        check(again && *again == roll->seconds);
        check(amount.find('\0') == std::string_view::npos);
    } else {
        const auto& counter = std::get<bridge::CounterCommand>(*parsed);
        check(isCounterKey(counter.mode));
        check(text == "counter:" + counter.mode);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    const std::string_view raw(reinterpret_cast<const char*>(data), size);

    const std::string decoded = bridge::decodeUtf8Lossy(bytes);
    check(wellFormed(decoded));
    // Well-formed input passes unchanged.
    if (wellFormed(raw))
        check(decoded == raw);

    checkParse(decoded);
    checkParse(raw);
    return 0;
}
