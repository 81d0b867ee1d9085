#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace platform {

using Task = std::function<void()>;
using Duration = std::chrono::nanoseconds;

// A repeating timer made by a Queue. Its ticks run on that queue.
class RepeatingTimer {
  public:
    RepeatingTimer() = default;
    RepeatingTimer(const RepeatingTimer&) = delete;
    RepeatingTimer& operator=(const RepeatingTimer&) = delete;
    virtual ~RepeatingTimer() = default;

    // No tick starts after this returns; one already running finishes. Safe from any thread.
    virtual void cancel() = 0;
};

// A serial queue: tasks run one at a time, in submission order, on one thread.
class Queue {
  public:
    Queue() = default;
    Queue(const Queue&) = delete;
    Queue& operator=(const Queue&) = delete;
    virtual ~Queue() = default;

    virtual const std::string& label() const = 0;
    virtual void post(Task task) = 0;
    virtual void postAfter(Duration delay, Task task) = 0;
    // First tick after `first`, then every `interval` measured from the scheduled times, so
    // the period does not drift with the handler's run time. Runs until cancelled.
    [[nodiscard]] virtual std::shared_ptr<RepeatingTimer> startTimer(Duration first,
                                                                     Duration interval,
                                                                     Task tick) = 0;
};

}  // namespace platform
