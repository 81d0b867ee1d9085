#pragma once

#include <functional>

#include "platform/status_item.hpp"

namespace platform::linux_backend {

// A status bar whose items show only while something on the desktop hosts them (a panel for
// StatusNotifierItems), and that says when that changes.
class HostedStatusBar : public StatusBar {
  public:
    // Main thread. `changed` runs on the main thread with true while a host shows the items and
    // false while none does; the first call comes soon after the first item is made. Set before
    // statusItem().
    virtual void watchHost(std::function<void(bool hosted)> changed) = 0;
};

}  // namespace platform::linux_backend
