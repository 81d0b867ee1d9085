#include "platform/midi_message_splitter.hpp"

#include <algorithm>
#include <utility>

namespace platform {
namespace {

bool isRealTime(std::uint8_t byte) {
    return byte >= 0xF8;
}

// The full length of a message that starts with `status`; 0 for SysEx and for status bytes that
// start no message of their own.
std::size_t messageLength(std::uint8_t status) {
    if (status < 0xF0)
        return (status & 0xE0) == 0xC0 ? 2 : 3;  // program change and channel pressure: 2
    switch (status) {
        case 0xF1:  // time code quarter frame
        case 0xF3:  // song select
            return 2;
        case 0xF2:  // song position
            return 3;
        case 0xF6:  // tune request
            return 1;
        default:
            return 0;
    }
}

}  // namespace

MidiMessageSplitter::MidiMessageSplitter(std::size_t largestEvent)
    : capacity_(std::max<std::size_t>(largestEvent, 3)),
      pending_(std::make_unique<std::uint8_t[]>(capacity_)) {}

std::span<const std::uint8_t> MidiMessageSplitter::feed(std::uint8_t byte) {
    if (isRealTime(byte)) {
        single_[0] = byte;
        return single_;
    }

    if (byte < 0x80) {
        if (inSysex_) {
            pending_[length_++] = byte;
            if (length_ < capacity_)
                return {};
            // Full: this piece leaves, the SysEx goes on in the next.
            return {pending_.get(), std::exchange(length_, 0)};
        }
        if (expected_ == 0) {
            if (running_ == 0) {
                ++dropped_;  // no status to belong to
                return {};
            }
            pending_[0] = running_;
            length_ = 1;
            expected_ = messageLength(running_);
        }
        pending_[length_++] = byte;
        if (length_ < expected_)
            return {};
        expected_ = 0;
        return {pending_.get(), std::exchange(length_, 0)};
    }

    // A status byte ends whatever came before it.
    if (byte == 0xF7 && inSysex_) {
        pending_[length_++] = byte;
        inSysex_ = false;
        return {pending_.get(), std::exchange(length_, 0)};
    }
    dropPending();
    running_ = byte < 0xF0 ? byte : 0;  // system messages end running status
    if (byte == 0xF0) {
        inSysex_ = true;
        pending_[length_++] = byte;
        return {};
    }
    const std::size_t length = messageLength(byte);
    if (length == 0) {
        ++dropped_;  // a stray F7, or F4 or F5, which mean nothing
        return {};
    }
    if (length == 1) {
        single_[0] = byte;
        return single_;
    }
    pending_[length_++] = byte;
    expected_ = length;
    return {};
}

void MidiMessageSplitter::dropPending() {
    dropped_ += length_;
    length_ = 0;
    expected_ = 0;
    inSysex_ = false;
}

void MidiMessageSplitter::restart() {
    dropPending();
    running_ = 0;
}

std::uint64_t MidiMessageSplitter::takeDropped() {
    return std::exchange(dropped_, 0);
}

}  // namespace platform
