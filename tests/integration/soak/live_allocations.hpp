#pragma once

#include <cstddef>
#include <optional>

namespace soak {

// Bytes allocated through operator new and not yet freed, by anything in this program; nothing
// when a sanitizer's allocator is in use (it finds leaks itself).
std::optional<std::size_t> liveAllocatedBytes();

}  // namespace soak
