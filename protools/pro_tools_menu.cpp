#include "protools/pro_tools_menu.hpp"

#include "protools/ax_names.hpp"
#include "protools/fail_reasons.hpp"
#include "protools/menu_walk.hpp"
#include "protools/reach_pro_tools.hpp"
#include "protools/title.hpp"

namespace protools::ProToolsMenu {

platform::Result<bool> toggle(platform::Accessibility& ax, std::string_view title) {
    auto bar = reachMenuBar(ax, TrustCheck::prompting);
    if (!bar)
        return bar.fail();

    bool nowOn = false;
    bool pressed = false;
    const bool found = visitMenuEntries(ax, bar.value(), [&](const platform::AxElement& entry) {
        if (normalisedTitle(readText(ax, entry, attribute::title)) != title)
            return false;
        const bool wasOn = !readText(ax, entry, attribute::menuItemMarkChar).empty();
        pressed = ax.performAction(entry, action::press);
        nowOn = !wasOn;
        return true;
    });
    // A press Pro Tools refused changed nothing, so the state from the mark would be a lie.
    if (!found || !pressed)
        return reasons::fail(reasons::menu);
    return nowOn;
}

}  // namespace protools::ProToolsMenu
