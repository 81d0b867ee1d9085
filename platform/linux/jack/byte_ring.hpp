#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace platform::linux_backend {

// A lock-free ring of bytes for exactly one producer thread and one consumer thread, safe to use
// from a real-time thread on either side: no call allocates, locks or blocks. The producer may
// stage bytes with put() and publish them all at once with commit(), so the consumer never sees
// half a record.
class ByteRing {
  public:
    // The capacity is rounded up to a power of two. The memory is touched here, so that no page
    // fault waits for the first real-time write.
    explicit ByteRing(std::size_t capacity);
    ByteRing(const ByteRing&) = delete;
    ByteRing& operator=(const ByteRing&) = delete;

    std::size_t capacity() const { return mask_ + 1; }

    // Producer side.
    std::size_t writable() const;
    // Copies `bytes` to the write position + `offset` without publishing them. The caller keeps
    // offset + bytes.size() within writable().
    void put(std::size_t offset, std::span<const std::uint8_t> bytes);
    // Publishes the first `count` staged bytes.
    void commit(std::size_t count);
    // put() and commit() of all the bytes, or nothing when they do not fit.
    bool write(std::span<const std::uint8_t> bytes);
    // How many bytes were ever published: a position in the stream, for consumeUntil().
    std::size_t published() const { return head_.load(std::memory_order_relaxed); }

    // Consumer side.
    std::size_t readable() const;
    // Copies bytes from the read position + `offset`. The caller keeps offset + out.size() within
    // readable().
    void peek(std::size_t offset, std::span<std::uint8_t> out) const;
    // Releases `count` bytes to the producer.
    void consume(std::size_t count);
    // peek() and consume() of exactly out.size() bytes, or nothing when fewer are there.
    bool read(std::span<std::uint8_t> out);
    // Releases every byte before `position` (a published() value) that is not released yet;
    // false when there were none.
    bool consumeUntil(std::size_t position);

  private:
    std::size_t mask_;
    std::unique_ptr<std::uint8_t[]> bytes_;
    // Each index is written by one side only; apart so the two sides do not share a cache line.
    alignas(64) std::atomic<std::size_t> head_{0};  // producer: bytes ever published
    alignas(64) std::atomic<std::size_t> tail_{0};  // consumer: bytes ever consumed
};

}  // namespace platform::linux_backend
