#include "platform/linux/avahi/avahi_asio_poll.hpp"

#include <poll.h>
#include <sys/time.h>
#include <unistd.h>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>

#include <chrono>
#include <memory>

namespace {

using platform::linux_backend::AvahiAsioPoll;

// A watched descriptor. Asio waits are edge-triggered while Avahi expects poll()'s level
// semantics, so readiness is always checked with poll() before waiting and again after each
// callback: an event that was already there is never missed.
struct WatchCore : std::enable_shared_from_this<WatchCore> {
    WatchCore(asio::io_context& context, int watched) : descriptor(context), fd(watched) {}

    void check() {
        if (dead)
            return;
        pollfd probe{fd, static_cast<short>(wanted), 0};
        if (::poll(&probe, 1, 0) > 0 && probe.revents != 0) {
            happened = static_cast<AvahiWatchEvent>(probe.revents);
            callback(owner, fd, happened, userdata);
            happened = static_cast<AvahiWatchEvent>(0);
            // Look again later, letting other work run in between.
            if (!dead)
                asio::post(descriptor.get_executor(),
                           [self = shared_from_this()] { self->check(); });
            return;
        }
        arm();
    }

    void arm() {
        if ((wanted & (AVAHI_WATCH_IN | AVAHI_WATCH_ERR | AVAHI_WATCH_HUP)) && !waitingRead) {
            waitingRead = true;
            descriptor.async_wait(asio::posix::descriptor_base::wait_read,
                                  [self = shared_from_this()](const std::error_code& error) {
                                      self->waitingRead = false;
                                      if (!error)
                                          self->check();
                                  });
        }
        if ((wanted & AVAHI_WATCH_OUT) && !waitingWrite) {
            waitingWrite = true;
            descriptor.async_wait(asio::posix::descriptor_base::wait_write,
                                  [self = shared_from_this()](const std::error_code& error) {
                                      self->waitingWrite = false;
                                      if (!error)
                                          self->check();
                                  });
        }
    }

    // A duplicate of Avahi's descriptor, so that two watches on one descriptor (D-Bus makes
    // one for reading and one for writing) can both be registered with the reactor.
    asio::posix::stream_descriptor descriptor;
    int fd;
    AvahiWatchEvent wanted = static_cast<AvahiWatchEvent>(0);
    AvahiWatchEvent happened = static_cast<AvahiWatchEvent>(0);
    AvahiWatchCallback callback = nullptr;
    void* userdata = nullptr;
    AvahiWatch* owner = nullptr;
    bool dead = false;
    bool waitingRead = false;
    bool waitingWrite = false;
};

struct TimeoutCore : std::enable_shared_from_this<TimeoutCore> {
    explicit TimeoutCore(asio::io_context& context) : timer(context) {}

    // Avahi gives absolute wall-clock times (gettimeofday); waits run on the steady clock.
    void set(const timeval* when) {
        ++generation;
        timer.cancel();
        if (when == nullptr)
            return;
        const auto due =
            std::chrono::seconds(when->tv_sec) + std::chrono::microseconds(when->tv_usec);
        const auto now = std::chrono::system_clock::now().time_since_epoch();
        const auto delay =
            std::max(std::chrono::nanoseconds(0),
                     std::chrono::duration_cast<std::chrono::nanoseconds>(due - now));
        timer.expires_after(delay);
        timer.async_wait(
            [self = shared_from_this(), armed = generation](const std::error_code& error) {
                // A later set() or free() makes an expiry already queued stale.
                if (error || self->dead || armed != self->generation)
                    return;
                self->callback(self->owner, self->userdata);
            });
    }

    asio::steady_timer timer;
    AvahiTimeoutCallback callback = nullptr;
    void* userdata = nullptr;
    AvahiTimeout* owner = nullptr;
    bool dead = false;
    unsigned generation = 0;
};

}  // namespace

// Avahi declares these opaque; each is a handle on a core that pending waits keep alive.
struct AvahiWatch {
    std::shared_ptr<WatchCore> core;
};

struct AvahiTimeout {
    std::shared_ptr<TimeoutCore> core;
};

namespace {

asio::io_context& contextOf(const AvahiPoll* api) {
    return static_cast<const AvahiAsioPoll*>(api->userdata)->context();
}

AvahiWatch* watchNew(const AvahiPoll* api, int fd, AvahiWatchEvent events,
                     AvahiWatchCallback callback, void* userdata) {
    const int copy = ::dup(fd);
    if (copy < 0)
        return nullptr;
    auto core = std::make_shared<WatchCore>(contextOf(api), fd);
    std::error_code error;
    core->descriptor.assign(copy, error);
    if (error) {
        ::close(copy);
        return nullptr;
    }
    auto* watch = new AvahiWatch{core};
    core->owner = watch;
    core->wanted = events;
    core->callback = callback;
    core->userdata = userdata;
    asio::post(core->descriptor.get_executor(), [core] { core->check(); });
    return watch;
}

void watchUpdate(AvahiWatch* watch, AvahiWatchEvent events) {
    auto& core = *watch->core;
    core.wanted = events;
    asio::post(core.descriptor.get_executor(), [core = watch->core] { core->check(); });
}

AvahiWatchEvent watchGetEvents(AvahiWatch* watch) {
    return watch->core->happened;
}

void watchFree(AvahiWatch* watch) {
    auto& core = *watch->core;
    core.dead = true;
    // release() takes the duplicate out of the reactor and ends the waits; then it is closed.
    const int copy = core.descriptor.release();
    if (copy >= 0)
        ::close(copy);
    delete watch;
}

AvahiTimeout* timeoutNew(const AvahiPoll* api, const timeval* when, AvahiTimeoutCallback callback,
                         void* userdata) {
    auto core = std::make_shared<TimeoutCore>(contextOf(api));
    auto* timeout = new AvahiTimeout{core};
    core->owner = timeout;
    core->callback = callback;
    core->userdata = userdata;
    core->set(when);
    return timeout;
}

void timeoutUpdate(AvahiTimeout* timeout, const timeval* when) {
    timeout->core->set(when);
}

void timeoutFree(AvahiTimeout* timeout) {
    timeout->core->dead = true;
    timeout->core->timer.cancel();
    delete timeout;
}

}  // namespace

namespace platform::linux_backend {

AvahiAsioPoll::AvahiAsioPoll(asio::io_context& context) : context_(context) {
    poll_.userdata = this;
    poll_.watch_new = watchNew;
    poll_.watch_update = watchUpdate;
    poll_.watch_get_events = watchGetEvents;
    poll_.watch_free = watchFree;
    poll_.timeout_new = timeoutNew;
    poll_.timeout_update = timeoutUpdate;
    poll_.timeout_free = timeoutFree;
}

}  // namespace platform::linux_backend
