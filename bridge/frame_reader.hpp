#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace bridge {

// One frame as it came off the wire. `payload` points into the reader's buffer and stays valid
// until the next append().
struct FrameView {
    std::uint8_t type = 0;
    std::span<const std::uint8_t> payload;
};

// Cuts a byte stream into frames, with no I/O: append whatever arrived, then take the complete
// frames out with next(). Bytes of an unfinished frame wait for the next append.
class FrameReader {
  public:
    void append(std::span<const std::uint8_t> bytes);
    // The next complete frame, or nothing until more bytes arrive.
    std::optional<FrameView> next();
    // Bytes held that do not yet make a whole frame; non-zero at the end of a stream means the
    // peer stopped mid-frame.
    std::size_t pending() const { return buffer_.size() - start_; }

  private:
    std::vector<std::uint8_t> buffer_;
    std::size_t start_ = 0;
};

}  // namespace bridge
