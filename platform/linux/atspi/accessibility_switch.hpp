#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/queue.hpp"

namespace asio {
class io_context;
}

namespace platform::linux_backend {

// The desktop's switch for toolkit accessibility, kept by the accessibility bus launcher on the
// session bus (org.a11y.Bus, property org.a11y.Status.IsEnabled), and the accessibility bus's
// address. Read on `queue` and watched there for changes (PropertiesChanged, and the launcher
// coming or going), so that any thread can ask for the last answer without waiting on a bus.
//
// Signals arrive on a main context of this object's own, which `queue` runs as they come:
// `io` is the io_context that serves `queue`, and watches the context's wakeup.
class AccessibilitySwitch {
  public:
    AccessibilitySwitch(Queue& queue, asio::io_context& io);
    ~AccessibilitySwitch();
    AccessibilitySwitch(const AccessibilitySwitch&) = delete;
    AccessibilitySwitch& operator=(const AccessibilitySwitch&) = delete;

    // Any thread, never waits: true when toolkit accessibility is on and the accessibility bus
    // has an address, as last read. False until the first reading.
    bool usable() const;
    // Runs on the queue after each change of usable() (or of the bus's address).
    void onChange(std::function<void()> changed);
    // Any thread: asks the launcher, on the queue, to switch accessibility on. A change is
    // reported through onChange when the launcher says so.
    void enable();

    // Queue only: the accessibility bus's address as last read; empty when not usable.
    std::string address() const;
    // What the queue and the bus's callbacks share; internal.
    struct State;

  private:
    std::shared_ptr<State> state_;
};

}  // namespace platform::linux_backend
