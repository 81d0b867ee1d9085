#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "platform/accessibility.hpp"
#include "platform/result.hpp"

// Pro Tools' main counter mode, read and switched through the Main Counter submenu. Every call
// walks the menus afresh; nothing is kept between calls.
namespace protools::ProToolsCounter {

// The tablet's words for the counter modes.
inline constexpr std::array<std::string_view, 5> keys{"bars", "minsecs", "timecode", "feet",
                                                      "samples"};

// A mode key and the submenu entry that selects it.
struct ModePair {
    std::string key;
    platform::AxElement item;

    bool operator==(const ModePair&) const = default;
};

// The mode pairs of the first Main Counter entry that has any, in submenu order (a key may
// repeat, and not every key need be there). Checks trust quietly: never prompts.
platform::Result<std::vector<ModePair>> items(platform::Accessibility& ax);

// The key of the first mode whose entry carries a mark; fails with "menu" when none does.
platform::Result<std::string> current(platform::Accessibility& ax);

// Presses the first entry with exactly this key and returns the key; a press Pro Tools refuses
// fails with "menu". Prompts for the permission when it is missing. An accepted press is not
// read back: the next current() tells the truth.
platform::Result<std::string> set(platform::Accessibility& ax, std::string_view key);

}  // namespace protools::ProToolsCounter
