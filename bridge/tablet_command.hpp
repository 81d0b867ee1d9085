#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace bridge {

struct LoopRecordCommand {
    bool operator==(const LoopRecordCommand&) const = default;
};

// The roll amounts a command may ask for, in seconds, both ends included.
inline constexpr double minRollSeconds = 0;
inline constexpr double maxRollSeconds = 60;

// "preroll" or "postroll", and the amount in seconds, minRollSeconds to maxRollSeconds.
struct RollCommand {
    std::string name;
    double seconds = 0;
    bool operator==(const RollCommand&) const = default;
};

// One of the counter mode words.
struct CounterCommand {
    std::string mode;
    bool operator==(const CounterCommand&) const = default;
};

using TabletCommand = std::variant<LoopRecordCommand, RollCommand, CounterCommand>;

// Reads a tablet's command text. Matching is exact and case-sensitive and nothing is trimmed;
// anything else gives nothing, and is dropped without a reply.
std::optional<TabletCommand> parseTabletCommand(std::string_view text);

// Reads a roll amount as strtod does in the "C" locale, whatever the process locale: the whole
// text must be one number, with no leading white space, in range for a double.
std::optional<double> readNumber(std::string_view text);

}  // namespace bridge
