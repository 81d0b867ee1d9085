#pragma once

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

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
    void postAfter(Duration delay, Task task) override;
    std::shared_ptr<RepeatingTimer> startTimer(Duration first, Duration interval,
                                               Task tick) override;

    asio::io_context& context() { return context_; }
    // Serves the queue on the calling thread until stop().
    void run();
    // Stops the queue and joins its thread; pending tasks are dropped.
    void stop();
    bool runningInThisThread() { return context_.get_executor().running_in_this_thread(); }

  private:
    std::string label_;
    asio::io_context context_{1};
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
    std::thread thread_;
};

}  // namespace platform::linux_backend
