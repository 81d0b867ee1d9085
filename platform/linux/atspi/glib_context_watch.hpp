#pragma once

#include <glib.h>

#include <memory>

namespace asio {
class io_context;
}

namespace platform::linux_backend {

// Runs a GMainContext's sources on the thread that serves an Asio io_context, and only when
// one is due: the context's descriptors, its wakeup among them, are watched by the io_context,
// and its next timeout by a timer. Nothing runs while nothing is due.
//
// The context must be made with G_MAIN_CONTEXT_FLAGS_OWNERLESS_POLLING: a source attached from
// another thread (GDBus's worker delivering a signal) then signals the wakeup even though no
// thread holds the context while the io_context waits.
//
// Made and destroyed on any thread. Once the destructor returns, no source of the context is
// dispatched by the watch any more.
class GlibContextWatch {
  public:
    GlibContextWatch(asio::io_context& io, GMainContext* context);
    GlibContextWatch(const GlibContextWatch&) = delete;
    GlibContextWatch& operator=(const GlibContextWatch&) = delete;
    ~GlibContextWatch();

    // What the io_context's handlers share; internal.
    struct Shared;

  private:
    std::shared_ptr<Shared> shared_;
};

}  // namespace platform::linux_backend
