#include "platform/linux/jack/byte_ring.hpp"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>

namespace platform::linux_backend {

ByteRing::ByteRing(std::size_t capacity)
    : mask_(std::bit_ceil(std::max<std::size_t>(capacity, 2)) - 1),
      bytes_(std::make_unique<std::uint8_t[]>(mask_ + 1)) {}

std::size_t ByteRing::writable() const {
    return capacity() -
           (head_.load(std::memory_order_relaxed) - tail_.load(std::memory_order_acquire));
}

void ByteRing::put(std::size_t offset, std::span<const std::uint8_t> bytes) {
    if (bytes.empty())
        return;
    const std::size_t start = (head_.load(std::memory_order_relaxed) + offset) & mask_;
    const std::size_t first = std::min(bytes.size(), capacity() - start);
    std::memcpy(bytes_.get() + start, bytes.data(), first);
    std::memcpy(bytes_.get(), bytes.data() + first, bytes.size() - first);
}

void ByteRing::commit(std::size_t count) {
    head_.store(head_.load(std::memory_order_relaxed) + count, std::memory_order_release);
}

bool ByteRing::write(std::span<const std::uint8_t> bytes) {
    if (bytes.size() > writable())
        return false;
    put(0, bytes);
    commit(bytes.size());
    return true;
}

std::size_t ByteRing::readable() const {
    return head_.load(std::memory_order_acquire) - tail_.load(std::memory_order_relaxed);
}

void ByteRing::peek(std::size_t offset, std::span<std::uint8_t> out) const {
    if (out.empty())
        return;
    const std::size_t start = (tail_.load(std::memory_order_relaxed) + offset) & mask_;
    const std::size_t first = std::min(out.size(), capacity() - start);
    std::memcpy(out.data(), bytes_.get() + start, first);
    std::memcpy(out.data() + first, bytes_.get(), out.size() - first);
}

void ByteRing::consume(std::size_t count) {
    tail_.store(tail_.load(std::memory_order_relaxed) + count, std::memory_order_release);
}

bool ByteRing::read(std::span<std::uint8_t> out) {
    if (out.size() > readable())
        return false;
    peek(0, out);
    consume(out.size());
    return true;
}

bool ByteRing::consumeUntil(std::size_t position) {
    const std::size_t tail = tail_.load(std::memory_order_relaxed);
    // Positions only grow; the difference tells which is ahead, also across a wrap of size_t.
    if (static_cast<std::ptrdiff_t>(position - tail) <= 0)
        return false;
    tail_.store(position, std::memory_order_release);
    return true;
}

}  // namespace platform::linux_backend
