#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/linux/jack/byte_ring.hpp"
#include "platform/midi.hpp"

namespace platform::linux_backend {

// How MIDI crosses the real-time boundary in a ByteRing. Records are published whole, and
// nothing on the real-time side allocates.

// Relay to DAW: each run of bytes is [u32 size][bytes].
inline constexpr std::size_t runHeaderSize = 4;

// Queues one run; all or nothing.
bool pushRun(ByteRing& ring, std::span<const std::uint8_t> bytes);

// The real-time reader of runs. A run may leave in several pieces over several cycles: where
// one stops is remembered, so its rest goes out first and nothing is reordered.
class RunReader {
  public:
    // Bytes left of the current run, starting the next waiting run when the current one is done;
    // 0 when no run waits.
    std::size_t pending(ByteRing& ring);
    // Moves the next out.size() bytes of the current run (at most pending()) into `out`.
    void take(ByteRing& ring, std::span<std::uint8_t> out);
    // Forgets a run in progress; only while nobody reads the ring.
    void reset() { remaining_ = 0; }

  private:
    std::size_t remaining_ = 0;
};

// DAW to relay: the events of one cycle as one packet list,
// [u32 body size][u64 frame time] then per event [u32 frame offset][u32 size][bytes].
class PacketListWriter {
  public:
    PacketListWriter(ByteRing& ring, std::uint64_t frameTime);
    // Stages one event; false once the list no longer fits, and the list is then abandoned.
    bool add(std::uint32_t frameOffset, std::span<const std::uint8_t> bytes);
    // Publishes the list; false when it was abandoned or holds no event.
    bool commit();
    // The event bytes staged so far.
    std::size_t eventBytes() const { return eventBytes_; }

  private:
    ByteRing& ring_;
    std::size_t size_;  // staged bytes, headers included
    std::size_t eventBytes_ = 0;
    std::size_t events_ = 0;
    bool closed_ = false;  // abandoned or published
};

// Takes the next packet list out of the ring; the packets' data point into `storage`. False
// when no list waits.
bool popPacketList(ByteRing& ring, std::vector<std::uint8_t>& storage,
                   std::vector<MidiPacket>& packets);

}  // namespace platform::linux_backend
