#include "support/midi_reference.hpp"

#include <algorithm>

namespace testing_support {
namespace {

int dataBytesAfter(std::uint8_t status) {
    if (status >= 0x80 && status < 0xF0)
        return (status >= 0xC0 && status < 0xE0) ? 1 : 2;
    if (status == 0xF1 || status == 0xF3)
        return 1;
    if (status == 0xF2)
        return 2;
    if (status == 0xF6)
        return 0;
    return -1;  // no message of its own
}

std::string hex(std::uint8_t byte) {
    static const char digits[] = "0123456789abcdef";
    return {digits[byte >> 4], digits[byte & 15]};
}

}  // namespace

MidiEvents referenceMidiEvents(std::span<const std::uint8_t> stream, std::size_t largestEvent) {
    MidiEvents out;
    std::uint8_t running = 0;  // 0: none
    std::size_t at = 0;
    while (at < stream.size()) {
        const std::uint8_t first = stream[at];
        if (first >= 0xF8) {
            out.push_back({first});
            ++at;
            continue;
        }
        if (first == 0xF0) {
            // The SysEx's own bytes, and the real-time bytes inside it with how many SysEx bytes
            // came before each.
            std::vector<std::uint8_t> sysex{first};
            std::vector<std::pair<std::size_t, std::uint8_t>> realTime;
            bool ended = false;
            for (++at; at < stream.size(); ++at) {
                const std::uint8_t byte = stream[at];
                if (byte >= 0xF8) {
                    realTime.emplace_back(sysex.size(), byte);
                } else if (byte < 0x80) {
                    sysex.push_back(byte);
                } else {
                    if (byte == 0xF7) {
                        sysex.push_back(byte);
                        ended = true;
                        ++at;
                    }
                    break;
                }
            }
            running = 0;
            // Whole pieces leave as they fill; the last, shorter one only with its F7.
            const std::size_t pieces = ended ? (sysex.size() + largestEvent - 1) / largestEvent
                                             : sysex.size() / largestEvent;
            std::size_t nextRealTime = 0;
            for (std::size_t piece = 0; piece <= pieces; ++piece) {
                // A real-time byte goes out once the pieces filled before it have gone.
                while (nextRealTime < realTime.size() &&
                       (piece == pieces || realTime[nextRealTime].first / largestEvent <= piece)) {
                    out.push_back({realTime[nextRealTime].second});
                    ++nextRealTime;
                }
                if (piece == pieces)
                    break;
                const std::size_t begin = piece * largestEvent;
                const std::size_t end = std::min(sysex.size(), begin + largestEvent);
                out.emplace_back(sysex.begin() + static_cast<std::ptrdiff_t>(begin),
                                 sysex.begin() + static_cast<std::ptrdiff_t>(end));
            }
            continue;
        }
        std::uint8_t status = 0;
        if (first >= 0x80) {
            status = first;
            ++at;
            running = first < 0xF0 ? first : 0;
        } else if (running != 0) {
            status = running;
        } else {
            ++at;  // a data byte with no status
            continue;
        }
        const int wanted = dataBytesAfter(status);
        if (wanted < 0)
            continue;
        std::vector<std::uint8_t> message{status};
        std::vector<std::uint8_t> realTime;
        while (static_cast<int>(message.size()) <= wanted && at < stream.size()) {
            const std::uint8_t byte = stream[at];
            if (byte >= 0xF8)
                realTime.push_back(byte);
            else if (byte < 0x80)
                message.push_back(byte);
            else
                break;  // cut short by a new status
            ++at;
        }
        for (const std::uint8_t byte : realTime)
            out.push_back({byte});
        if (static_cast<int>(message.size()) == wanted + 1)
            out.push_back(std::move(message));
    }
    return out;
}

std::string malformedMidiEvents(const MidiEvents& events) {
    bool inSysex = false;
    for (std::size_t index = 0; index < events.size(); ++index) {
        const auto& event = events[index];
        const std::string where = "event " + std::to_string(index) + ": ";
        if (event.empty())
            return where + "empty";
        const std::uint8_t first = event.front();
        if (first >= 0xF8) {
            if (event.size() != 1)
                return where + "real-time byte with more after it";
            continue;
        }
        // Inner bytes are data, except a SysEx's closing F7.
        const bool closes = event.back() == 0xF7;
        for (std::size_t at = 1; at < event.size(); ++at) {
            if (event[at] >= 0x80 && !(closes && at + 1 == event.size()))
                return where + "status byte " + hex(event[at]) + " inside";
        }
        // Any status but a real-time one ends a SysEx, also one whose end never came.
        if (inSysex && first >= 0x80 && !(first == 0xF7 && event.size() == 1))
            inSysex = false;
        if (first == 0xF0 || inSysex) {
            inSysex = !closes;
            continue;
        }
        const int wanted = dataBytesAfter(first);
        if (first < 0x80)
            return where + "starts with data byte " + hex(first);
        if (wanted < 0)
            return where + "starts with " + hex(first) + ", which begins no message";
        if (static_cast<int>(event.size()) != wanted + 1)
            return where + "status " + hex(first) + " with " + std::to_string(event.size() - 1) +
                   " data bytes";
    }
    return {};
}

}  // namespace testing_support
