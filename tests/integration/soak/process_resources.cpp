#include "process_resources.hpp"

#include <filesystem>

#include "live_allocations.hpp"

namespace soak {
namespace {

int entriesIn(const char* folder) {
    int count = 0;
    std::error_code error;
    for (auto it = std::filesystem::directory_iterator(folder, error);
         !error && it != std::filesystem::directory_iterator(); it.increment(error))
        ++count;
    return count;
}

}  // namespace

ProcessResources processResources() {
    ProcessResources now;
    // The listing's own descriptor is counted too, the same each time.
    now.descriptors = entriesIn("/proc/self/fd");
    now.threads = entriesIn("/proc/self/task");
    now.heapInUse = liveAllocatedBytes();
    return now;
}

}  // namespace soak
