#include "platform/linux/queues/asio_queue.hpp"

#include <asio/post.hpp>
#include <asio/steady_timer.hpp>

#include <pthread.h>
#include <atomic>

namespace platform::linux_backend {
namespace {

class AsioRepeatingTimer final : public RepeatingTimer,
                                 public std::enable_shared_from_this<AsioRepeatingTimer> {
  public:
    AsioRepeatingTimer(asio::io_context& context, Duration interval, Task tick)
        : timer_(context), interval_(interval), tick_(std::move(tick)) {}

    void begin(Duration first) {
        next_ = std::chrono::steady_clock::now() + first;
        arm();
    }

    void cancel() override {
        cancelled_ = true;
        // The asio timer itself is touched only on its own queue.
        asio::post(timer_.get_executor(), [self = shared_from_this()] { self->timer_.cancel(); });
    }

  private:
    void arm() {
        timer_.expires_at(next_);
        timer_.async_wait([self = shared_from_this()](const std::error_code& error) {
            if (error || self->cancelled_)
                return;
            self->tick_();
            // Next firing from the scheduled time, not from now, so the period does not drift.
            self->next_ += self->interval_;
            if (!self->cancelled_)
                self->arm();
        });
    }

    asio::steady_timer timer_;
    Duration interval_;
    Task tick_;
    std::chrono::steady_clock::time_point next_;
    std::atomic<bool> cancelled_{false};
};

}  // namespace

AsioQueue::AsioQueue(std::string label, Thread thread)
    : label_(std::move(label)), work_(asio::make_work_guard(context_)) {
    if (thread == Thread::own) {
        thread_ = std::thread([this] {
            // Thread names are limited to 15 bytes; the tail of the label is the telling part.
            const std::string name =
                label_.size() > 15 ? label_.substr(label_.size() - 15) : label_;
            pthread_setname_np(pthread_self(), name.c_str());
            run();
        });
    }
}

AsioQueue::~AsioQueue() {
    stop();
}

void AsioQueue::post(Task task) {
    std::lock_guard lock(shutdownLock_);
    if (shutDown_)
        return;  // stopped for good: the task is dropped, as the tasks still waiting were
    waiting_.fetch_add(1, std::memory_order_relaxed);
    asio::post(context_, [this, task = std::move(task)] {
        // Taken off before it runs: the task is running, not waiting, when it dispatches.
        waiting_.fetch_sub(1, std::memory_order_relaxed);
        task();
    });
}

void AsioQueue::dispatch(Task task) {
    // depth_ is read only once the caller is known to be on the queue's thread.
    if (stopped_.load(std::memory_order_relaxed) || !runningInThisThread() ||
        depth_ >= maxDispatchDepth || waiting_.load(std::memory_order_relaxed) != 0) {
        post(std::move(task));
        return;
    }
    ++depth_;
    task();
    --depth_;
}

void AsioQueue::postAfter(Duration delay, Task task) {
    std::lock_guard lock(shutdownLock_);
    if (shutDown_)
        return;
    auto timer = std::make_shared<asio::steady_timer>(context_, delay);
    timer->async_wait([timer, task = std::move(task)](const std::error_code& error) {
        if (!error)
            task();
    });
}

std::shared_ptr<RepeatingTimer> AsioQueue::startTimer(Duration first, Duration interval,
                                                      Task tick) {
    auto timer = std::make_shared<AsioRepeatingTimer>(context_, interval, std::move(tick));
    std::lock_guard lock(shutdownLock_);
    if (!shutDown_)
        asio::post(context_, [timer, first] { timer->begin(first); });
    return timer;
}

void AsioQueue::run() {
    context_.run();
}

void AsioQueue::stop() {
    stopped_ = true;
    work_.reset();
    context_.stop();
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id())
        thread_.join();
    // From inside one of its own tasks the queue is only stopped: that task still runs.
    if (!runningInThisThread()) {
        std::lock_guard lock(shutdownLock_);
        shutDown_ = true;
        context_.shutdown();
    }
}

}  // namespace platform::linux_backend
