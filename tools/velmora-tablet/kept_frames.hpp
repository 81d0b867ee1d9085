#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

namespace tablet {

// Received frames that no expect has looked at yet, oldest first. A session that never expects
// must not grow without end, and frames run from 0 to 65535 payload bytes, so the bound is on
// bytes: the oldest frames go to make room.
class KeptFrames {
  public:
    struct Frame {
        std::uint8_t type = 0;
        std::vector<std::uint8_t> payload;
    };

    // What each frame costs beyond its payload: the deque's slot and the vector's allocation.
    static constexpr std::size_t overheadPerFrame = 64;
    static constexpr std::size_t defaultLimit = 16 * 1024 * 1024;

    explicit KeptFrames(std::size_t limit = defaultLimit) : limit_(limit) {}

    void push(Frame frame);
    std::optional<Frame> pop();
    bool empty() const { return frames_.empty(); }
    std::size_t size() const { return frames_.size(); }
    std::size_t bytes() const { return bytes_; }
    // Frames let go to stay within the bound.
    std::size_t dropped() const { return dropped_; }

  private:
    static std::size_t cost(const Frame& frame) { return frame.payload.size() + overheadPerFrame; }

    std::size_t limit_;
    std::deque<Frame> frames_;
    std::size_t bytes_ = 0;
    std::size_t dropped_ = 0;
};

}  // namespace tablet
