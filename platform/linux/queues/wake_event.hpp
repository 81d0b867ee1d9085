#pragma once

#include <chrono>
#include <optional>

namespace platform::linux_backend {

// Wakes a waiting thread from any thread, a real-time one included: signal() is one
// non-blocking write to an eventfd, and signals given before the wait are not lost.
class WakeEvent {
  public:
    WakeEvent();
    WakeEvent(const WakeEvent&) = delete;
    WakeEvent& operator=(const WakeEvent&) = delete;
    ~WakeEvent();

    // False when the system gave no eventfd; signal() and wait() then do nothing.
    bool valid() const { return fd_ >= 0; }
    // The eventfd, for an event loop to watch; it stays the event's own.
    int fd() const { return fd_; }

    void signal();
    // Waits until signalled or until `timeout` has passed (for ever without one), and clears the
    // signal. True when it was signalled.
    bool wait(std::optional<std::chrono::milliseconds> timeout);

  private:
    int fd_;
};

}  // namespace platform::linux_backend
