#include "kept_frames.hpp"

#include <utility>

namespace tablet {

void KeptFrames::push(Frame frame) {
    bytes_ += cost(frame);
    frames_.push_back(std::move(frame));
    // The newest frame stays even alone over the bound: it is what an expect is waiting for.
    while (bytes_ > limit_ && frames_.size() > 1) {
        bytes_ -= cost(frames_.front());
        frames_.pop_front();
        ++dropped_;
    }
}

std::optional<KeptFrames::Frame> KeptFrames::pop() {
    if (frames_.empty())
        return std::nullopt;
    Frame frame = std::move(frames_.front());
    frames_.pop_front();
    bytes_ -= cost(frame);
    return frame;
}

}  // namespace tablet
