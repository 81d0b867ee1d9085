#include "protools/pro_tools_counter.hpp"

#include <optional>

#include "protools/ax_names.hpp"
#include "protools/element_helpers.hpp"
#include "protools/fail_reasons.hpp"
#include "protools/menu_walk.hpp"
#include "protools/reach_pro_tools.hpp"
#include "protools/title.hpp"

namespace protools::ProToolsCounter {
namespace {

// Tested in this order; "Timecode 2" is a timecode mode, "Timecode (frames)" is none.
std::optional<std::string_view> classify(std::string_view title) {
    if (title.starts_with("bars"))
        return "bars";
    if (title.starts_with("min"))
        return "minsecs";
    if (title == "timecode")
        return "timecode";
    if (title.starts_with("feet"))
        return "feet";
    if (title.starts_with("samples"))
        return "samples";
    return std::nullopt;
}

std::vector<ModePair> modePairs(platform::Accessibility& ax, const platform::AxElement& entry) {
    std::vector<ModePair> pairs;
    for (const auto& submenu : ProToolsMenu::children(ax, entry)) {
        for (const auto& candidate : ProToolsMenu::children(ax, submenu)) {
            if (auto key = classify(normalisedTitle(readText(ax, candidate, attribute::title))))
                pairs.push_back({std::string(*key), candidate});
        }
    }
    return pairs;
}

// The mode pairs of the first Main Counter entry below the menu bar that has any; fails with
// "menu".
platform::Result<std::vector<ModePair>> mainCounterModes(platform::Accessibility& ax,
                                                         const platform::AxElement& bar) {
    std::vector<ModePair> pairs;
    // A Main Counter entry whose submenu holds no known mode is passed over for a later one.
    const bool found = visitMenuEntries(ax, bar, [&](const platform::AxElement& entry) {
        if (normalisedTitle(readText(ax, entry, attribute::title)) != "maincounter")
            return false;
        pairs = modePairs(ax, entry);
        return !pairs.empty();
    });
    if (!found)
        return reasons::fail(reasons::menu);
    return pairs;
}

}  // namespace

platform::Result<std::vector<ModePair>> items(platform::Accessibility& ax) {
    const auto bar = reachMenuBar(ax, TrustCheck::quiet);
    if (!bar)
        return bar.fail();
    return mainCounterModes(ax, bar.value());
}

platform::Result<std::string> current(platform::Accessibility& ax) {
    auto modes = items(ax);
    if (!modes)
        return modes.fail();
    for (const auto& mode : modes.value()) {
        if (!readText(ax, mode.item, attribute::menuItemMarkChar).empty())
            return mode.key;
    }
    return reasons::fail(reasons::menu);
}

platform::Result<std::string> set(platform::Accessibility& ax, std::string_view key) {
    const auto bar = reachMenuBar(ax, TrustCheck::prompting);
    if (!bar)
        return bar.fail();
    const auto modes = mainCounterModes(ax, bar.value());
    if (!modes)
        return modes.fail();
    for (const auto& mode : modes.value()) {
        if (mode.key != key)
            continue;
        // A press Pro Tools refused changed nothing: answering with the key would tell the
        // tablet of a mode the counter is not in. An accepted press is not read back; the next
        // reading of the counter shows whether it took effect.
        if (!ax.performAction(mode.item, action::press))
            return reasons::fail(reasons::menu);
        return std::string(key);
    }
    return reasons::fail(reasons::menu);
}

}  // namespace protools::ProToolsCounter
