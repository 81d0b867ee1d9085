#pragma once

#include <cstddef>

namespace platform::linux_backend {

// How much of one cycle's MIDI port buffer the events written so far take, counted the way the
// more wasteful of the two servers does. JACK2 keeps 16 bytes per event beside its data;
// PipeWire's JACK library copies the events into its own buffer of about the same size, each
// behind a 24-byte header and padded to 8 bytes, and a cycle that does not fit there is dropped
// whole, or worse. Writing no more than this lets every event through on both.
class MidiCycleBudget {
  public:
    // `capacity`: the largest event an empty port buffer takes (jack_midi_max_event_size()).
    explicit MidiCycleBudget(std::size_t capacity) : capacity_(capacity) {}

    // The largest event that may still be written this cycle; 0 when none.
    std::size_t largestNext() const {
        const std::size_t need = used_ + header;
        return need < capacity_ ? (capacity_ - need) & ~std::size_t{7} : 0;
    }
    void spend(std::size_t size) { used_ += header + ((size + 7) & ~std::size_t{7}); }

  private:
    static constexpr std::size_t header = 24;
    const std::size_t capacity_;
    std::size_t used_ = 0;
};

}  // namespace platform::linux_backend
