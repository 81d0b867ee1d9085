#pragma once

#include <cstddef>
#include <vector>

namespace bench {

// The figures printed for a latency, in microseconds.
struct LatencySummary {
    std::size_t count = 0;
    double min = 0;
    double p50 = 0;
    double p99 = 0;
    double p999 = 0;
};

// Nearest-rank percentiles of `samples` (any order).
LatencySummary summarize(std::vector<double> samples);

}  // namespace bench
