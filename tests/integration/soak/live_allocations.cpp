// Counts the bytes the program holds through operator new, for the soak test's leak check. It
// replaces the global operator new and delete of this test program only, and only when no
// sanitizer brings an allocator of its own.
#include "live_allocations.hpp"

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "support/sanitized_build.hpp"

namespace {

#ifndef VELMORA_SANITIZED_BUILD
std::atomic<std::size_t> live{0};

void* allocate(std::size_t size) {
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block != nullptr)
        live.fetch_add(::malloc_usable_size(block), std::memory_order_relaxed);
    return block;
}

void release(void* block) noexcept {
    if (block == nullptr)
        return;
    live.fetch_sub(::malloc_usable_size(block), std::memory_order_relaxed);
    std::free(block);
}
#endif

}  // namespace

namespace soak {

std::optional<std::size_t> liveAllocatedBytes() {
#ifdef VELMORA_SANITIZED_BUILD
    return std::nullopt;
#else
    return live.load(std::memory_order_relaxed);
#endif
}

}  // namespace soak

#ifndef VELMORA_SANITIZED_BUILD
void* operator new(std::size_t size) {
    if (void* block = allocate(size))
        return block;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
    if (void* block = allocate(size))
        return block;
    throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return allocate(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return allocate(size);
}
void operator delete(void* block) noexcept {
    release(block);
}
void operator delete[](void* block) noexcept {
    release(block);
}
void operator delete(void* block, std::size_t) noexcept {
    release(block);
}
void operator delete[](void* block, std::size_t) noexcept {
    release(block);
}
void operator delete(void* block, const std::nothrow_t&) noexcept {
    release(block);
}
void operator delete[](void* block, const std::nothrow_t&) noexcept {
    release(block);
}
#endif
