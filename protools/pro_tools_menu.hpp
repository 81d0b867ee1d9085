#pragma once

#include <string_view>

#include "platform/accessibility.hpp"
#include "platform/result.hpp"
#include "protools/element_helpers.hpp"

namespace protools::ProToolsMenu {

// Presses the first menu entry (bar item, menu, entry; no deeper) whose normalised title equals
// `title`, which must itself be normalised ("looprecord"). Returns whether the entry is on after
// the press, judged from its mark before it (no wait, no second read); a press the application
// refuses fails with "menu". Prompts for the permission when it is missing.
platform::Result<bool> toggle(platform::Accessibility& ax, std::string_view title);

}  // namespace protools::ProToolsMenu
