#include "bridge/tablet_command.hpp"

#include <locale.h>
#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdlib>

#include "protools/pro_tools_counter.hpp"

namespace bridge {
namespace {

locale_t cLocale() {
    // Made once; locale objects are safe to share between threads for reading.
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", locale_t{});
    return locale;
}

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

constexpr std::string_view whiteSpace = " \t\n\v\f\r";

}  // namespace

std::optional<double> readNumber(std::string_view text) {
    if (text.empty() || whiteSpace.find(text.front()) != std::string_view::npos) {
        return std::nullopt;
    }
    const std::string copy(text);  // strtod needs a terminator
    char* end = nullptr;
    errno = 0;
    const double value = strtod_l(copy.c_str(), &end, cLocale());
    // An embedded NUL stops the reading early, so this also rejects those.
    if (end != copy.c_str() + copy.size() || errno == ERANGE)
        return std::nullopt;
    return value;
}

std::optional<TabletCommand> parseTabletCommand(std::string_view text) {
    if (text == "looprecord")
        return LoopRecordCommand{};

    for (std::string_view name : {std::string_view("preroll"), std::string_view("postroll")}) {
        if (!startsWith(text, name) || text.size() <= name.size() || text[name.size()] != ':') {
            continue;
        }
        // Split at the first ":" only; an empty amount leaves a single piece.
        const std::string_view amount = text.substr(name.size() + 1);
        const auto seconds = readNumber(amount);
        if (!seconds || std::isnan(*seconds) || *seconds < minRollSeconds ||
            *seconds > maxRollSeconds)
            return std::nullopt;
        return RollCommand{std::string(name), *seconds};
    }

    constexpr std::string_view counter = "counter:";
    if (startsWith(text, counter)) {
        const std::string_view mode = text.substr(counter.size());
        for (std::string_view key : protools::ProToolsCounter::keys) {
            if (mode == key)
                return CounterCommand{std::string(mode)};
        }
    }
    return std::nullopt;
}

}  // namespace bridge
