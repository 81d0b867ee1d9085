#pragma once

#include <string>
#include <vector>

namespace platform::linux_backend {

// The environment the program was started with ("NAME=value" entries), taken before anything
// in it sets variables for itself: NO_AT_BRIDGE keeps the agent's own windows off the
// accessibility bus, PIPEWIRE_PROPS names its PipeWire node. Programs started for the user (the
// moved copy, the accessibility settings, xdg-open) get this one, so that none of the agent's
// own settings reach them.
const std::vector<std::string>& startEnvironment();

}  // namespace platform::linux_backend
