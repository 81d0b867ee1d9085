#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace platform {

using Task = std::function<void()>;
using Duration = std::chrono::nanoseconds;

// How many dispatched tasks may run in place one inside another. Past this dispatch() posts,
// so a chain of tasks that each dispatch the next cannot grow the stack without end.
inline constexpr int maxDispatchDepth = 8;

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
    // Runs `task` at once, inside the caller, when that changes nothing about the order: the
    // caller is running on this queue, no task posted to it is still waiting, the queue has not
    // been stopped, and fewer than maxDispatchDepth dispatched tasks are running in place
    // beneath it. Otherwise posts it. Either way the queue stays serial, and a dispatched task
    // never runs before one posted ahead of it; it saves the wait for the queue's next turn.
    //
    // Running in place, the task runs before the rest of the caller, so the caller must not be
    // in the middle of something the task would disturb (a lock it takes, a container it
    // changes). Delayed tasks and timer ticks are ordered by their time, not by when they were
    // given, for dispatch() as for post(); a backend may count one that is due as waiting.
    // Safe from any thread.
    virtual void dispatch(Task task) = 0;
    virtual void postAfter(Duration delay, Task task) = 0;
    // First tick after `first`, then every `interval` measured from the scheduled times, so
    // the period does not drift with the handler's run time. Runs until cancelled.
    [[nodiscard]] virtual std::shared_ptr<RepeatingTimer> startTimer(Duration first,
                                                                     Duration interval,
                                                                     Task tick) = 0;
};

}  // namespace platform
