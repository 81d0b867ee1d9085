#pragma once

#include <functional>

#include "platform/accessibility.hpp"

namespace protools {

// Visits, in child order, every entry of every menu of the menu bar: each bar item, each child
// of it (its menu), each child of that menu. Entries of submenus below are not visited. Stops
// at the first entry for which visit returns true and returns true; false once the walk ends.
bool visitMenuEntries(platform::Accessibility& ax, const platform::AxElement& menuBar,
                      const std::function<bool(const platform::AxElement& entry)>& visit);

}  // namespace protools
