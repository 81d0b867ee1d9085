#include "platform/linux/jack/midi_ring_records.hpp"

#include <algorithm>
#include <array>
#include <cstring>

namespace platform::linux_backend {
namespace {

constexpr std::size_t listHeaderSize = 4 + 8;
constexpr std::size_t eventHeaderSize = 4 + 4;

template <class T>
std::array<std::uint8_t, sizeof(T)> encode(T value) {
    std::array<std::uint8_t, sizeof(T)> out{};
    std::memcpy(out.data(), &value, sizeof(T));
    return out;
}

template <class T>
T decode(std::span<const std::uint8_t> bytes) {
    T value{};
    std::memcpy(&value, bytes.data(), sizeof(T));
    return value;
}

}  // namespace

bool pushRun(ByteRing& ring, std::span<const std::uint8_t> bytes) {
    // The ring is far smaller than 4 GiB, so a run that fits also fits its 32-bit size.
    if (runHeaderSize + bytes.size() > ring.writable())
        return false;
    ring.put(0, encode(static_cast<std::uint32_t>(bytes.size())));
    ring.put(runHeaderSize, bytes);
    ring.commit(runHeaderSize + bytes.size());
    return true;
}

std::size_t RunReader::pending(ByteRing& ring) {
    while (remaining_ == 0) {
        std::array<std::uint8_t, runHeaderSize> header{};
        if (!ring.read(header))
            return 0;
        // Runs are published whole, so all of this one is already there.
        remaining_ = decode<std::uint32_t>(header);
    }
    return remaining_;
}

void RunReader::take(ByteRing& ring, std::span<std::uint8_t> out) {
    const std::size_t count = std::min(out.size(), remaining_);
    ring.read(out.first(count));
    remaining_ -= count;
}

PacketListWriter::PacketListWriter(ByteRing& ring, std::uint64_t frameTime)
    : ring_(ring), size_(listHeaderSize) {
    if (ring_.writable() < listHeaderSize)
        closed_ = true;
    else
        ring_.put(4, encode(frameTime));
}

bool PacketListWriter::add(std::uint32_t frameOffset, std::span<const std::uint8_t> bytes) {
    if (closed_)
        return false;
    // The ring is far smaller than 4 GiB, so a list that fits also fits its 32-bit sizes.
    if (size_ + eventHeaderSize + bytes.size() > ring_.writable()) {
        closed_ = true;
        return false;
    }
    ring_.put(size_, encode(frameOffset));
    ring_.put(size_ + 4, encode(static_cast<std::uint32_t>(bytes.size())));
    ring_.put(size_ + eventHeaderSize, bytes);
    size_ += eventHeaderSize + bytes.size();
    eventBytes_ += bytes.size();
    ++events_;
    return true;
}

bool PacketListWriter::commit() {
    if (closed_ || events_ == 0)
        return false;
    ring_.put(0, encode(static_cast<std::uint32_t>(size_ - 4)));
    ring_.commit(size_);
    closed_ = true;  // a list is published once
    return true;
}

bool popPacketList(ByteRing& ring, std::vector<std::uint8_t>& storage,
                   std::vector<MidiPacket>& packets) {
    std::array<std::uint8_t, 4> header{};
    if (ring.readable() < header.size())
        return false;
    ring.peek(0, header);
    const std::size_t body = decode<std::uint32_t>(header);
    storage.resize(body);
    ring.peek(header.size(), storage);
    ring.consume(header.size() + body);

    packets.clear();
    if (body < 8)
        return true;
    const std::span<const std::uint8_t> all(storage);
    const auto frameTime = decode<std::uint64_t>(all);
    std::size_t at = 8;
    while (all.size() - at >= eventHeaderSize) {
        const auto offset = decode<std::uint32_t>(all.subspan(at));
        const std::size_t size = decode<std::uint32_t>(all.subspan(at + 4));
        at += eventHeaderSize;
        if (size > all.size() - at)
            break;
        packets.push_back({frameTime + offset, all.subspan(at, size)});
        at += size;
    }
    return true;
}

}  // namespace platform::linux_backend
