#pragma once

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/queue.hpp"

namespace platform::linux_backend {

// A serial queue: one io_context run by exactly one thread. Sockets and timers that belong to
// the queue are made on context().
class AsioQueue final : public Queue {
  public:
    enum class Thread { own, caller };

    // With Thread::own the queue starts its thread now; with Thread::caller, run() serves it.
    AsioQueue(std::string label, Thread thread);
    ~AsioQueue() override;

    const std::string& label() const override { return label_; }
    void post(Task task) override;
    // Any code on the queue's thread counts as on the queue, a socket's or a watched
    // descriptor's completion too; only tasks given by post() count as waiting.
    void dispatch(Task task) override;
    void postAfter(Duration delay, Task task) override;
    std::shared_ptr<RepeatingTimer> startTimer(Duration first, Duration interval,
                                               Task tick) override;

    asio::io_context& context() { return context_; }
    // Serves the queue on the calling thread until stop().
    void run();
    // Stops the queue and joins its thread. Pending tasks and waits are destroyed now, not run,
    // so whatever they hold is let go while the services it may use still exist.
    void stop();
    bool runningInThisThread() { return context_.get_executor().running_in_this_thread(); }

  private:
    // An io_context whose pending work can be destroyed before the context itself goes. Asio
    // does the same in the context's destructor; shutting down twice is harmless.
    class Context : public asio::io_context {
      public:
        using asio::execution_context::shutdown;
        using asio::io_context::io_context;
    };

    std::string label_;
    Context context_{1};
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
    std::thread thread_;
    // Tasks given by post() that have not started; any thread adds, the queue's thread takes.
    std::atomic<std::size_t> waiting_{0};
    std::atomic<bool> stopped_{false};
    // Asio empties a context's queue at shutdown without its own lock, so a task given from
    // another thread (a worker still running, the JACK thread) at that moment would race with it.
    // Giving work and the shutdown take turns; recursive, because a task destroyed at shutdown
    // may give another, which is then dropped.
    std::recursive_mutex shutdownLock_;
    bool shutDown_ = false;
    // Dispatched tasks running in place, one inside the other; the queue's thread only.
    int depth_ = 0;
};

}  // namespace platform::linux_backend
