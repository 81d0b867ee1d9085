#pragma once

#include <functional>
#include <memory>

namespace asio {
class io_context;
}

namespace platform::linux_backend {

class WakeEvent;

// Runs `onWake` on the thread that serves `context` each time `event` is signalled, so that a
// real-time thread can hand work straight to an event loop without a thread in between. Signals
// given while `onWake` runs or before the loop gets to them are not lost; several may be served
// by one call. Nothing runs while nothing is signalled.
//
// Once the destructor returns, `onWake` is not running and never runs again, whichever thread
// destroys the watch and whether or not the context is still served. The event must outlive
// the watch.
class WakeWatch {
  public:
    WakeWatch(asio::io_context& context, WakeEvent& event, std::function<void()> onWake);
    WakeWatch(const WakeWatch&) = delete;
    WakeWatch& operator=(const WakeWatch&) = delete;
    ~WakeWatch();

  private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
    // False when the event could not be watched (no eventfd); `onWake` then never runs.
    bool watching_ = false;
};

}  // namespace platform::linux_backend
