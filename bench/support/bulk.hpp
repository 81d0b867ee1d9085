#pragma once

#include <cstddef>

namespace bench {

struct Bulk {
    double baseline = 0;  // MB/s of payload over raw TCP, the same frames written directly
    double agent = 0;     // MB/s of payload from the DAW side to the tablet through the agent
    bool complete = true;
};

// Figure 4: runs of 60000 bytes from the DAW to the tablet. Rounds of `bytesPerRound`
// alternate between the two paths; each side's figure is the median of its rounds.
Bulk measureBulk(std::size_t bytesPerRound, int rounds);

}  // namespace bench
