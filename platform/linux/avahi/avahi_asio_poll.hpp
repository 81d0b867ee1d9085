#pragma once

#include <avahi-common/watch.h>

#include <asio/io_context.hpp>

namespace platform::linux_backend {

// Avahi's poll interface on an io_context: Avahi's descriptors and timeouts become Asio waits,
// so every Avahi callback runs on the thread that runs the context, and no lock is needed.
// Outlives every Avahi object made with it; used on the context's thread only.
class AvahiAsioPoll {
  public:
    explicit AvahiAsioPoll(asio::io_context& context);
    AvahiAsioPoll(const AvahiAsioPoll&) = delete;
    AvahiAsioPoll& operator=(const AvahiAsioPoll&) = delete;

    const AvahiPoll* poll() const { return &poll_; }
    asio::io_context& context() const { return context_; }

  private:
    asio::io_context& context_;
    AvahiPoll poll_{};
};

}  // namespace platform::linux_backend
