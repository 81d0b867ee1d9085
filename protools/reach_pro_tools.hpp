#pragma once

#include "platform/accessibility.hpp"
#include "platform/result.hpp"
#include "protools/pro_tools_lookup.hpp"

// How every Pro Tools operation begins: the trust check, then the Pro Tools lookup, then for the
// menu operations the menu bar. Each step that fails ends it with the tablet's word for what is
// missing, and nothing after that step is asked of Pro Tools.
namespace protools {

// Reads check quietly; operations that change something in Pro Tools prompt for the permission.
enum class TrustCheck { quiet, prompting };

// The trust check, then the lookup; fails with "accessibility" or "protools".
platform::Result<ProToolsApplication> reachProTools(platform::Accessibility& ax, TrustCheck check);

// reachProTools, then the application's "AXMenuBar"; fails with "accessibility", "protools" or
// "menu".
platform::Result<platform::AxElement> reachMenuBar(platform::Accessibility& ax, TrustCheck check);

}  // namespace protools
