#include "platform/linux/jack/midi_backlog.hpp"

#include <array>
#include <cstring>
#include <utility>

#include "platform/linux/jack/midi_ring_records.hpp"

namespace platform::linux_backend {

MidiBacklog::MidiBacklog(std::size_t capacity) : ring_(capacity) {}

bool MidiBacklog::push(std::span<const std::uint8_t> message) {
    if (pushRun(ring_, message))
        return true;
    dropped_ += message.size();
    return false;
}

bool MidiBacklog::flushInto(ByteRing& ring) {
    while (ring_.readable() >= runHeaderSize) {
        std::array<std::uint8_t, runHeaderSize> header{};
        ring_.peek(0, header);
        std::uint32_t size = 0;
        std::memcpy(&size, header.data(), sizeof(size));
        if (runHeaderSize + size > ring.writable())
            return false;
        // Copied ring to ring in the pieces the backlog's wrap leaves, then published whole.
        std::array<std::uint8_t, 512> chunk{};
        std::size_t done = 0;
        while (done < size) {
            const std::size_t count = std::min(chunk.size(), std::size_t{size} - done);
            ring_.peek(runHeaderSize + done, std::span(chunk).first(count));
            ring.put(runHeaderSize + done, std::span(chunk).first(count));
            done += count;
        }
        ring.put(0, header);
        ring.commit(runHeaderSize + size);
        ring_.consume(runHeaderSize + size);
    }
    return true;
}

void MidiBacklog::clear() {
    ring_.consume(ring_.readable());
}

std::uint64_t MidiBacklog::takeDropped() {
    return std::exchange(dropped_, 0);
}

}  // namespace platform::linux_backend
