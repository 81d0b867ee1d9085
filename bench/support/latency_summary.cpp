#include "latency_summary.hpp"

#include <algorithm>
#include <cmath>

namespace bench {
namespace {

double rank(const std::vector<double>& sorted, double fraction) {
    const auto at =
        static_cast<std::size_t>(std::ceil(fraction * static_cast<double>(sorted.size())));
    return sorted[std::min(sorted.size() - 1, at == 0 ? 0 : at - 1)];
}

}  // namespace

LatencySummary summarize(std::vector<double> samples) {
    LatencySummary summary;
    summary.count = samples.size();
    if (samples.empty())
        return summary;
    std::sort(samples.begin(), samples.end());
    summary.min = samples.front();
    summary.p50 = rank(samples, 0.50);
    summary.p99 = rank(samples, 0.99);
    summary.p999 = rank(samples, 0.999);
    return summary;
}

}  // namespace bench
