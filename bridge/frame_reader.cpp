#include "bridge/frame_reader.hpp"

#include "bridge/frame.hpp"

namespace bridge {

void FrameReader::append(std::span<const std::uint8_t> bytes) {
    // Drop what next() handed out already; only the unfinished tail is kept.
    if (start_ > 0) {
        buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(start_));
        start_ = 0;
    }
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
}

std::optional<FrameView> FrameReader::next() {
    const std::size_t available = pending();
    if (available < Frame::headerSize)
        return std::nullopt;
    const std::uint8_t* header = buffer_.data() + start_;
    const std::size_t length = std::size_t{header[1]} << 8 | header[2];
    if (available < Frame::headerSize + length)
        return std::nullopt;
    FrameView frame{header[0], {header + Frame::headerSize, length}};
    start_ += Frame::headerSize + length;
    return frame;
}

}  // namespace bridge
