#pragma once

#include <optional>
#include <string>
#include <vector>

#include "latency_summary.hpp"

namespace bench {

// One printed line: a figure measured for the agent beside its baseline from the same run.
struct Row {
    std::string figure;  // e.g. "1 round trip"
    std::string metric;  // e.g. "p50 µs"
    // What the same work costs without the agent; nothing for rows whose goal is absolute
    // (the hop, idle wakeups and memory), which are compared with the goal alone.
    std::optional<double> baseline;
    double agent = 0;
    std::string goal;         // e.g. "≤ 1.25×"; empty when the figure has none
    std::optional<bool> met;  // whether the goal is met, when it has one
};

// Collects rows and notes, then prints them as one table.
class Report {
  public:
    void add(Row row) { rows_.push_back(std::move(row)); }
    // The four latency rows of a figure; `p50Goal` and `p99Goal` are the agent-to-baseline
    // ratios allowed (0: no goal).
    void addLatency(const std::string& figure, const LatencySummary& baseline,
                    const LatencySummary& agent, double p50Goal, double p99Goal);
    void note(std::string text) { notes_.push_back(std::move(text)); }
    void print(const std::string& heading) const;
    bool allGoalsMet() const;

  private:
    std::vector<Row> rows_;
    std::vector<std::string> notes_;
};

// "≤ 1.25×" for a goal given as a ratio.
std::string atMostTimes(double ratio);

}  // namespace bench
