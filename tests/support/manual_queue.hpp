#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "platform/queue.hpp"

namespace testing_support {

class ManualScheduler;

// A serial queue whose tasks run only when the test says so, in virtual time.
class ManualQueue final : public platform::Queue {
  public:
    ManualQueue(ManualScheduler& scheduler, std::string label);

    const std::string& label() const override { return label_; }
    void post(platform::Task task) override;
    // Runs in place when a task of this queue is running and none of its tasks is due, posted
    // or delayed alike; otherwise posts.
    void dispatch(platform::Task task) override;
    void postAfter(platform::Duration delay, platform::Task task) override;
    std::shared_ptr<platform::RepeatingTimer> startTimer(platform::Duration first,
                                                         platform::Duration interval,
                                                         platform::Task tick) override;

    // Timers made on this queue that have not been cancelled.
    int liveTimers() const;
    // Whether the task running now is one of this queue's.
    bool isCurrent() const;
    // A paused queue keeps its tasks until resumed, as a queue whose thread is busy elsewhere
    // (the main thread in an alert, the accessibility queue waiting on a slow Pro Tools).
    void pause() { paused_ = true; }
    void resume() { paused_ = false; }
    bool paused() const { return paused_; }
    // Tasks of this queue waiting to run, whether due or not.
    std::size_t pending() const;
    // Tasks of this queue whose time has come.
    std::size_t due() const;

  private:
    friend class ManualScheduler;
    ManualScheduler& scheduler_;
    std::string label_;
    std::vector<std::weak_ptr<platform::RepeatingTimer>> timers_;
    bool paused_ = false;
    int dispatchDepth_ = 0;  // dispatched tasks running in place, one inside the other
};

// Owns the virtual clock and every queue's pending tasks, and runs them in time order.
class ManualScheduler {
  public:
    ManualQueue& makeQueue(std::string label);

    platform::Duration now() const { return now_; }
    // Runs every task that is due now, including those posted meanwhile.
    void runUntilIdle();
    // Runs the next due task only; false when none is due.
    bool runOne() { return runOneDueBy(now_); }
    // Moves the clock forward, running each task at its due time in order.
    void advance(platform::Duration by);
    std::size_t pending() const { return tasks_.size(); }

  private:
    friend class ManualQueue;
    struct Scheduled {
        const ManualQueue* queue;
        platform::Task task;
    };
    void schedule(const ManualQueue& queue, platform::Duration due, platform::Task task);
    bool runOneDueBy(platform::Duration limit);

    platform::Duration now_{0};
    std::uint64_t sequence_ = 0;
    std::map<std::tuple<platform::Duration, std::uint64_t>, Scheduled> tasks_;
    const ManualQueue* running_ = nullptr;
    std::vector<std::unique_ptr<ManualQueue>> queues_;
};

}  // namespace testing_support
