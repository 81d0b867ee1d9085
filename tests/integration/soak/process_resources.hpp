#pragma once

#include <cstddef>
#include <optional>

namespace soak {

// What this process holds now: open descriptors, threads, and bytes allocated with operator
// new (nothing in a sanitized build).
struct ProcessResources {
    int descriptors = 0;
    int threads = 0;
    std::optional<std::size_t> heapInUse;
};

ProcessResources processResources();

}  // namespace soak
