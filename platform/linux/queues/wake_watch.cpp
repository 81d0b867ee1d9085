#include "platform/linux/queues/wake_watch.hpp"

#include <asio/io_context.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/post.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <mutex>
#include <system_error>

#include "platform/linux/queues/wake_event.hpp"

namespace platform::linux_backend {

// What the pending wait holds: it lives until the wait ends after the watch has gone, on the
// context's thread, or until the context drops its pending work.
struct WakeWatch::Shared : std::enable_shared_from_this<Shared> {
    Shared(asio::io_context& on, std::function<void()> handler)
        : context(on), descriptor(on), onWake(std::move(handler)) {}

    asio::io_context& context;
    asio::posix::stream_descriptor descriptor;  // a duplicate of the event's eventfd
    std::mutex running;                         // held while onWake runs
    std::function<void()> onWake;               // empty once the watch is gone

    void arm() {
        descriptor.async_wait(asio::posix::descriptor_base::wait_read,
                              [self = shared_from_this()](const std::error_code& error) {
                                  if (!error)
                                      self->serve();
                              });
    }

    void serve() {
        // Cleared before the work, so that a signal given during it is seen by the next wait.
        std::uint64_t count = 0;
        [[maybe_unused]] const auto got = ::read(descriptor.native_handle(), &count, sizeof count);
        {
            std::lock_guard lock(running);
            if (!onWake)
                return;
            onWake();
        }
        arm();
    }
};

WakeWatch::WakeWatch(asio::io_context& context, WakeEvent& event, std::function<void()> onWake)
    : shared_(std::make_shared<Shared>(context, std::move(onWake))) {
    if (!event.valid())
        return;
    // Our own descriptor of the same eventfd: it may outlive the event's if the context only
    // lets go of it later, and the number is never someone else's when it is closed.
    const int fd = ::fcntl(event.fd(), F_DUPFD_CLOEXEC, 0);
    if (fd < 0)
        return;
    std::error_code error;
    shared_->descriptor.assign(fd, error);
    if (error) {
        ::close(fd);
        return;
    }
    watching_ = true;
    // The descriptor is used on the context's thread only, from the first wait on.
    asio::post(context, [shared = shared_] { shared->arm(); });
}

WakeWatch::~WakeWatch() {
    {
        std::lock_guard lock(shared_->running);
        shared_->onWake = nullptr;
    }
    if (watching_)
        asio::post(shared_->context, [shared = shared_] { shared->descriptor.cancel(); });
}

}  // namespace platform::linux_backend
