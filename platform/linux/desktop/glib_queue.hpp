#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>

#include "platform/queue.hpp"

using GMainContext = struct _GMainContext;
using GMainLoop = struct _GMainLoop;
using GSource = struct _GSource;

namespace platform::linux_backend {

// A serial queue served by a GLib main loop, so that the toolkit's events and the queue's tasks
// run on one thread, one at a time. Tasks, delayed tasks and timer ticks are sources attached
// to the context; posting is safe from any thread.
class GlibQueue final : public Queue {
  public:
    // `context` nullptr is the global default context, the one GTK uses.
    GlibQueue(std::string label, GMainContext* context);
    ~GlibQueue() override;

    const std::string& label() const override { return label_; }
    void post(Task task) override;
    // Whatever runs on the loop's thread counts as on the queue, a toolkit event's handler too;
    // only tasks given by post() count as waiting.
    void dispatch(Task task) override;
    void postAfter(Duration delay, Task task) override;
    std::shared_ptr<RepeatingTimer> startTimer(Duration first, Duration interval,
                                               Task tick) override;

    // Serves the queue (and everything else on the context) on the calling thread until quit().
    void run();
    // Ends run(); safe from any thread.
    void quit();
    // Drops every task, delay and timer still pending, destroying what they hold now; later
    // posts are dropped too.
    void stop();
    bool runningInThisThread() const;

  private:
    class Pending;
    class Timer;
    // Attaches a source that runs `pending` at `readyTime` (0: at once) and returns it with a
    // reference for the caller; nothing once stopped.
    GSource* attach(Pending* pending, std::int64_t readyTime);
    void forget(GSource* source);

    std::string label_;
    GMainContext* context_;
    GMainLoop* loop_;
    std::mutex mutex_;
    bool stopped_ = false;
    // Our own reference to each source not yet finished, so stop() can destroy it.
    std::unordered_set<GSource*> pending_;
    // Tasks given by post() that have neither started nor been dropped.
    std::atomic<std::size_t> waiting_{0};
    // Dispatched tasks running in place, one inside the other; the loop's thread only.
    int depth_ = 0;
};

}  // namespace platform::linux_backend
