#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace platform {

// Cuts a stream of MIDI 1.0 bytes into complete messages, the form MIDI systems want in their
// events (JACK: one message per event; CoreMIDI: no running status, a SysEx alone in its
// packet). It does no I/O and allocates only when made, so a backend may call it anywhere.
//
// - Each channel or system-common message comes out whole, with its status byte: running status
//   is expanded.
// - A real-time byte (F8-FF) comes out on its own at the point where it was met, also inside
//   another message, which then follows once complete.
// - A SysEx (F0 ... F7) comes out whole when it is at most `largestEvent` bytes long, otherwise
//   in pieces of `largestEvent` bytes in order (the first starting with F0, the last ending with
//   F7); only real-time bytes met inside it may come between them.
// - Running status and an unfinished message carry over from one call to the next, until
//   restart().
// - Data bytes with no status to belong to, a message cut short by a new status, a stray F7 and
//   the undefined status bytes F4 and F5 are dropped and counted; F4 and F5 end running status,
//   so their data goes too.
class MidiMessageSplitter {
  public:
    // `largestEvent` is the longest event the MIDI system takes (at least 3).
    explicit MidiMessageSplitter(std::size_t largestEvent);
    MidiMessageSplitter(const MidiMessageSplitter&) = delete;
    MidiMessageSplitter& operator=(const MidiMessageSplitter&) = delete;

    // Takes one byte; returns the event it completes, or an empty span. The span stays valid
    // until the next call.
    std::span<const std::uint8_t> feed(std::uint8_t byte);

    // Calls emit(std::span<const std::uint8_t>) once per complete event in `bytes`, in order.
    template <class Emit>
    void split(std::span<const std::uint8_t> bytes, Emit&& emit) {
        for (const std::uint8_t byte : bytes) {
            if (const auto event = feed(byte); !event.empty())
                emit(event);
        }
    }

    // The bytes that follow begin a new stream: running status and an unfinished message are
    // forgotten (the latter counted as dropped).
    void restart();

    // Bytes dropped since the last call.
    std::uint64_t takeDropped();

    std::size_t largestEvent() const { return capacity_; }

  private:
    void dropPending();

    const std::size_t capacity_;
    std::unique_ptr<std::uint8_t[]> pending_;
    std::size_t length_ = 0;    // bytes of the unfinished message in pending_
    std::size_t expected_ = 0;  // its full length; 0 while none is under way
    bool inSysex_ = false;
    std::uint8_t running_ = 0;  // the channel status that data bytes without one belong to
    std::array<std::uint8_t, 1> single_{};
    std::uint64_t dropped_ = 0;
};

}  // namespace platform
