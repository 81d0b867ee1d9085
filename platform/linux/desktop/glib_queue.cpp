#include "platform/linux/desktop/glib_queue.hpp"
#include "platform/linux/thread_sanitizer.hpp"

#include <glib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <utility>

namespace platform::linux_backend {
namespace {

// A source that is ready at its ready time (0: at once) and then runs its callback.
gboolean dispatchPending(GSource*, GSourceFunc callback, gpointer data) {
    return callback != nullptr ? callback(data) : G_SOURCE_REMOVE;
}

GSourceFuncs pendingSourceFuncs{nullptr, nullptr, dispatchPending, nullptr, nullptr, nullptr};

gint64 microseconds(Duration duration) {
    return std::chrono::ceil<std::chrono::microseconds>(duration).count();
}

gint64 readyTimeAfter(Duration delay) {
    return delay > Duration::zero() ? g_get_monotonic_time() + microseconds(delay) : 0;
}

}  // namespace

// What one source runs: a task, once. Deleted when the source is destroyed (finished, stopped
// or cancelled); GLib keeps it alive while it runs. GLib hands a source from the thread that
// attaches it to the one that runs it, and on to the one that destroys it, under locks of its
// own that ThreadSanitizer cannot see: handedOver and takenOver tell it.
class GlibQueue::Pending {
  public:
    // A `posted` task counts as waiting from now until it starts or is dropped.
    Pending(GlibQueue& queue, Task task, bool posted = false)
        : queue_(queue), task_(std::move(task)), counted_(posted) {
        if (counted_)
            queue_.waiting_.fetch_add(1, std::memory_order_relaxed);
    }
    Pending(const Pending&) = delete;
    Pending& operator=(const Pending&) = delete;
    virtual ~Pending() {
        stopWaiting();
        if (source_ != nullptr)
            queue_.forget(source_);
    }

    static gboolean run(gpointer data) {
        takenOver(data);
        const gboolean again = static_cast<Pending*>(data)->fire();
        handedOver(data);
        return again;
    }
    static void destroy(gpointer data) {
        takenOver(data);
        delete static_cast<Pending*>(data);
    }

    void attachedAs(GSource* source) { source_ = source; }

  protected:
    virtual gboolean fire() {
        stopWaiting();
        task_();
        return G_SOURCE_REMOVE;
    }

    GlibQueue& queue_;
    Task task_;
    GSource* source_ = nullptr;

  private:
    void stopWaiting() {
        if (std::exchange(counted_, false))
            queue_.waiting_.fetch_sub(1, std::memory_order_relaxed);
    }

    bool counted_;  // still counted among the queue's waiting tasks
};

// The handle of a repeating timer. GLib lets any thread destroy a source, so cancel() works from
// anywhere; a tick already running finishes first.
class GlibQueue::Timer final : public RepeatingTimer {
  public:
    ~Timer() override { release(); }

    void cancel() override {
        cancelled_ = true;
        std::lock_guard lock(mutex_);
        if (source_ != nullptr)
            g_source_destroy(source_);
    }

    bool cancelled() const { return cancelled_; }

    // Takes over a reference to the source.
    void hold(GSource* source) {
        std::lock_guard lock(mutex_);
        source_ = source;
        if (cancelled_)
            g_source_destroy(source_);
    }

  private:
    void release() {
        std::lock_guard lock(mutex_);
        if (source_ != nullptr)
            g_source_unref(source_);
        source_ = nullptr;
    }

    std::atomic<bool> cancelled_{false};
    std::mutex mutex_;
    GSource* source_ = nullptr;
};

GlibQueue::GlibQueue(std::string label, GMainContext* context)
    : label_(std::move(label)),
      context_(g_main_context_ref(context != nullptr ? context : g_main_context_default())),
      loop_(g_main_loop_new(context_, FALSE)) {}

GlibQueue::~GlibQueue() {
    stop();
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
}

GSource* GlibQueue::attach(Pending* pending, std::int64_t readyTime) {
    GSource* source = g_source_new(&pendingSourceFuncs, sizeof(GSource));
    g_source_set_callback(source, &Pending::run, pending, &Pending::destroy);
    g_source_set_ready_time(source, readyTime);
    std::unique_lock lock(mutex_);
    if (stopped_) {
        lock.unlock();
        g_source_unref(source);  // never attached: what the task holds goes now
        return nullptr;
    }
    pending->attachedAs(source);
    pending_.insert(source);  // keeps the reference g_source_new gave
    handedOver(pending);
    g_source_attach(source, context_);
    return g_source_ref(source);
}

void GlibQueue::post(Task task) {
    if (GSource* source = attach(new Pending(*this, std::move(task), true), 0))
        g_source_unref(source);
}

void GlibQueue::dispatch(Task task) {
    bool stopped = false;
    {
        std::lock_guard lock(mutex_);
        stopped = stopped_;
    }
    // depth_ is read only once the caller is known to be on the loop's thread.
    if (stopped || !runningInThisThread() || depth_ >= maxDispatchDepth ||
        waiting_.load(std::memory_order_relaxed) != 0) {
        post(std::move(task));
        return;
    }
    ++depth_;
    task();
    --depth_;
}

void GlibQueue::postAfter(Duration delay, Task task) {
    if (GSource* source = attach(new Pending(*this, std::move(task)), readyTimeAfter(delay)))
        g_source_unref(source);
}

std::shared_ptr<RepeatingTimer> GlibQueue::startTimer(Duration first, Duration interval,
                                                      Task tick) {
    // Each tick moves the ready time on by one interval from the last scheduled time, not from
    // when the tick finished, so the period does not drift.
    class Ticks final : public Pending {
      public:
        Ticks(GlibQueue& queue, Task tick, std::shared_ptr<Timer> timer, gint64 first,
              gint64 interval)
            : Pending(queue, std::move(tick)),
              timer_(std::move(timer)),
              next_(first),
              interval_(interval) {}

      private:
        gboolean fire() override {
            if (timer_->cancelled())
                return G_SOURCE_REMOVE;
            task_();
            if (timer_->cancelled())
                return G_SOURCE_REMOVE;
            next_ += interval_;
            g_source_set_ready_time(source_, next_);
            return G_SOURCE_CONTINUE;
        }

        std::shared_ptr<Timer> timer_;
        gint64 next_;
        gint64 interval_;
    };

    auto timer = std::make_shared<Timer>();
    const gint64 firstTime = g_get_monotonic_time() + microseconds(std::max(first, Duration{}));
    auto* ticks = new Ticks(*this, std::move(tick), timer, firstTime,
                            std::max<gint64>(1, microseconds(interval)));
    if (GSource* source = attach(ticks, firstTime))
        timer->hold(source);
    return timer;
}

void GlibQueue::forget(GSource* source) {
    std::unique_lock lock(mutex_);
    if (pending_.erase(source) == 0)
        return;
    lock.unlock();
    g_source_unref(source);
}

void GlibQueue::run() {
    g_main_loop_run(loop_);
}

void GlibQueue::quit() {
    g_main_loop_quit(loop_);
}

void GlibQueue::stop() {
    std::unordered_set<GSource*> sources;
    {
        std::lock_guard lock(mutex_);
        stopped_ = true;
        sources.swap(pending_);
    }
    for (GSource* source : sources) {
        g_source_destroy(source);
        g_source_unref(source);
    }
}

bool GlibQueue::runningInThisThread() const {
    return g_main_context_is_owner(context_) != FALSE;
}

}  // namespace platform::linux_backend
