#include "report.hpp"

#include <cstdio>
#include <sstream>

namespace bench {
namespace {

std::string number(double value) {
    char text[32];
    if (value >= 1000)
        std::snprintf(text, sizeof text, "%.0f", value);
    else if (value >= 10)
        std::snprintf(text, sizeof text, "%.1f", value);
    else
        std::snprintf(text, sizeof text, "%.2f", value);
    return text;
}

// Pads to `width` display columns; the texts hold a few multi-byte characters (µ, ≤, ×).
std::string padded(const std::string& text, std::size_t width) {
    std::size_t columns = 0;
    for (const char c : text)
        columns += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
    return columns >= width ? text + " " : text + std::string(width - columns, ' ');
}

}  // namespace

std::string atMostTimes(double ratio) {
    char text[32];
    std::snprintf(text, sizeof text, "≤ %.2f×", ratio);
    return text;
}

void Report::addLatency(const std::string& figure, const LatencySummary& baseline,
                        const LatencySummary& agent, double p50Goal, double p99Goal) {
    const auto goalRow = [&](std::string metric, double base, double ours, double goal) {
        Row row{figure, std::move(metric), base, ours, "", std::nullopt};
        if (goal > 0) {
            row.goal = atMostTimes(goal);
            row.met = base > 0 && ours / base <= goal;
        }
        add(row);
    };
    goalRow("min µs", baseline.min, agent.min, 0);
    goalRow("p50 µs", baseline.p50, agent.p50, p50Goal);
    goalRow("p99 µs", baseline.p99, agent.p99, p99Goal);
    goalRow("p99.9 µs", baseline.p999, agent.p999, 0);
}

void Report::print(const std::string& heading) const {
    std::ostringstream out;
    out << heading << "\n\n";
    out << padded("figure", 30) << padded("metric", 22) << padded("baseline", 12)
        << padded("agent", 12) << padded("ratio", 9) << padded("goal", 22) << "verdict\n";
    std::string last;
    for (const auto& row : rows_) {
        const bool hasRatio = row.baseline && *row.baseline > 0;
        out << padded(row.figure == last ? "" : row.figure, 30) << padded(row.metric, 22)
            << padded(row.baseline ? number(*row.baseline) : "none (goal)", 12)
            << padded(number(row.agent), 12)
            << padded(hasRatio ? number(row.agent / *row.baseline) + "×" : "-", 9)
            << padded(row.goal, 22) << (row.met ? (*row.met ? "met" : "MISSED") : "") << "\n";
        last = row.figure;
    }
    if (!notes_.empty()) {
        out << "\n";
        for (const auto& text : notes_)
            out << "  * " << text << "\n";
    }
    std::fputs(out.str().c_str(), stdout);
    std::fflush(stdout);
}

bool Report::allGoalsMet() const {
    for (const auto& row : rows_) {
        if (row.met && !*row.met)
            return false;
    }
    return true;
}

}  // namespace bench
