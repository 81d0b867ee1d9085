#include "bridge/frame.hpp"

namespace bridge::Frame {

std::optional<std::vector<std::uint8_t>> make(std::uint8_t type,
                                              std::span<const std::uint8_t> payload) {
    if (payload.size() > maxPayload)
        return std::nullopt;
    std::vector<std::uint8_t> frame;
    frame.reserve(headerSize + payload.size());
    frame.push_back(type);
    frame.push_back(static_cast<std::uint8_t>(payload.size() >> 8));
    frame.push_back(static_cast<std::uint8_t>(payload.size() & 0xFF));
    frame.insert(frame.end(), payload.begin(), payload.end());
    return frame;
}

}  // namespace bridge::Frame
