#pragma once

#include <optional>

namespace platform::linux_backend {

// The desktop's switch for toolkit accessibility, kept by the accessibility bus launcher on the
// session bus (org.a11y.Bus, property org.a11y.Status.IsEnabled). Safe from any thread: every
// question is one bounded call on the session bus.
class AccessibilityStatus {
  public:
    // True when the accessibility bus can be reached and toolkit accessibility is on: what
    // "trusted" means on Linux.
    static bool usable();
    // Switches toolkit accessibility on; false when the launcher did not take it. Programs that
    // start afterwards expose their user interface; running ones may need a restart.
    static bool enable();
    // The switch's state, or nothing when the launcher cannot be asked.
    static std::optional<bool> enabled();
};

}  // namespace platform::linux_backend
