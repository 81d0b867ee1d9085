#include "platform/linux/atspi/glib_context_watch.hpp"

#include <asio/io_context.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>

#include <fcntl.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <system_error>
#include <vector>

namespace platform::linux_backend {
namespace {

// Sources dispatched in one turn of the io_context; the rest wait for the next turn, so that a
// context that is never idle does not hold the queue.
constexpr int dispatchLimit = 1000;

}  // namespace

struct GlibContextWatch::Shared : std::enable_shared_from_this<Shared> {
    Shared(asio::io_context& on, GMainContext* watched)
        : io(on), context(g_main_context_ref(watched)), timer(on) {}
    ~Shared() {
        descriptors.clear();
        g_main_context_unref(context);
    }

    asio::io_context& io;
    GMainContext* context;
    asio::steady_timer timer;
    // Our own duplicates of the context's descriptors, by the context's number for them.
    std::map<int, asio::posix::stream_descriptor> descriptors;
    // Waits armed before the latest arm() are stale; the io_context's thread only.
    std::uint64_t generation = 0;

    std::mutex running;    // held while sources are dispatched
    bool stopped = false;  // guarded by running

    // Dispatches what is due, then waits for what the context waits for now.
    void serve() {
        std::lock_guard lock(running);
        if (stopped)
            return;
        for (int i = 0; i < dispatchLimit && g_main_context_iteration(context, FALSE) != FALSE;
             ++i) {
        }
        arm();
    }

    void arm() {
        ++generation;
        timer.cancel();
        for (auto& [fd, descriptor] : descriptors)
            descriptor.cancel();

        // One cycle without polling: what the context would poll, and whether anything is due
        // already (a source attached since the iteration above).
        if (g_main_context_acquire(context) == FALSE) {
            // Another thread holds it for now: look again in a moment.
            waitFor(std::chrono::milliseconds(1));
            return;
        }
        gint priority = 0;
        bool due = g_main_context_prepare(context, &priority) != FALSE;
        gint timeout = -1;
        std::vector<GPollFD> polled(4);
        gint count = 0;
        while ((count = g_main_context_query(context, priority, &timeout, polled.data(),
                                             static_cast<gint>(polled.size()))) >
               static_cast<gint>(polled.size()))
            polled.resize(static_cast<std::size_t>(count));
        polled.resize(static_cast<std::size_t>(count));
        for (auto& fd : polled)
            fd.revents = 0;
        if (g_main_context_check(context, priority, polled.data(), count) != FALSE) {
            g_main_context_dispatch(context);
            due = true;
        }
        g_main_context_release(context);

        if (due || timeout == 0) {
            asio::post(io, [self = shared_from_this(), at = generation] {
                if (at == self->generation)
                    self->serve();
            });
            return;
        }
        watch(polled);
        if (timeout > 0)
            waitFor(std::chrono::milliseconds(timeout));
    }

    void watch(const std::vector<GPollFD>& polled) {
        std::map<int, asio::posix::stream_descriptor> kept;
        for (const auto& fd : polled) {
            auto found = descriptors.find(fd.fd);
            if (found != descriptors.end()) {
                kept.insert(descriptors.extract(found));
            } else if (kept.find(fd.fd) == kept.end()) {
                const int copy = ::fcntl(fd.fd, F_DUPFD_CLOEXEC, 0);
                if (copy < 0)
                    continue;
                asio::posix::stream_descriptor descriptor(io);
                std::error_code error;
                descriptor.assign(copy, error);
                if (error) {
                    ::close(copy);
                    continue;
                }
                kept.emplace(fd.fd, std::move(descriptor));
            }
            const auto wait = (fd.events & G_IO_OUT) != 0 ? asio::posix::descriptor_base::wait_write
                                                          : asio::posix::descriptor_base::wait_read;
            kept.at(fd.fd).async_wait(
                wait, [self = shared_from_this(), at = generation](const std::error_code& error) {
                    if (!error && at == self->generation)
                        self->serve();
                });
        }
        // Descriptors the context no longer polls are closed here.
        descriptors = std::move(kept);
    }

    void waitFor(std::chrono::milliseconds delay) {
        timer.expires_after(delay);
        timer.async_wait(
            [self = shared_from_this(), at = generation](const std::error_code& error) {
                if (!error && at == self->generation)
                    self->serve();
            });
    }
};

GlibContextWatch::GlibContextWatch(asio::io_context& io, GMainContext* context)
    : shared_(std::make_shared<Shared>(io, context)) {
    asio::post(io, [shared = shared_] { shared->serve(); });
}

GlibContextWatch::~GlibContextWatch() {
    {
        std::lock_guard lock(shared_->running);
        shared_->stopped = true;
    }
    // The waits are cancelled on the io_context's thread, which owns them.
    asio::post(shared_->io, [shared = shared_] {
        ++shared->generation;
        shared->timer.cancel();
        for (auto& [fd, descriptor] : shared->descriptors)
            descriptor.cancel();
    });
}

}  // namespace platform::linux_backend
