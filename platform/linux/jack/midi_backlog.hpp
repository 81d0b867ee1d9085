#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/linux/jack/byte_ring.hpp"

namespace platform::linux_backend {

// Messages for the DAW that found the real-time ring full, in the order given, waiting for room
// there. Its memory is one ring of a fixed size, taken at construction and counted whole: each
// message costs its bytes and a 4-byte header, whatever its length. A message that does not fit
// any more is dropped and counted. HUI needs a few hundred bytes here; the bound only stops a
// flooding tablet from making the process grow. One thread at a time (the caller locks).
class MidiBacklog {
  public:
    explicit MidiBacklog(std::size_t capacity);

    bool empty() const { return ring_.readable() == 0; }
    // The bytes held, headers included.
    std::size_t size() const { return ring_.readable(); }
    std::size_t capacity() const { return ring_.capacity(); }

    // Keeps `message`; false, and counted as dropped, when it does not fit.
    bool push(std::span<const std::uint8_t> message);
    // Moves messages, oldest first, into `ring` as runs while they fit there. True when none is
    // left waiting.
    bool flushInto(ByteRing& ring);
    // Forgets every waiting message (they are not counted as dropped).
    void clear();
    // Bytes of the messages dropped since the last call.
    std::uint64_t takeDropped();

  private:
    ByteRing ring_;
    std::uint64_t dropped_ = 0;
};

}  // namespace platform::linux_backend
