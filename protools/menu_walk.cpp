#include "protools/menu_walk.hpp"

#include "protools/element_helpers.hpp"

namespace protools {

bool visitMenuEntries(platform::Accessibility& ax, const platform::AxElement& menuBar,
                      const std::function<bool(const platform::AxElement& entry)>& visit) {
    for (const auto& barItem : ProToolsMenu::children(ax, menuBar)) {
        for (const auto& menu : ProToolsMenu::children(ax, barItem)) {
            for (const auto& entry : ProToolsMenu::children(ax, menu)) {
                if (visit(entry))
                    return true;
            }
        }
    }
    return false;
}

}  // namespace protools
