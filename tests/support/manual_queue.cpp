#include "manual_queue.hpp"

#include <algorithm>
#include <atomic>
#include <utility>

namespace testing_support {
namespace {

class ManualTimer final : public platform::RepeatingTimer,
                          public std::enable_shared_from_this<ManualTimer> {
  public:
    ManualTimer(ManualQueue& queue, platform::Duration interval, platform::Task tick)
        : queue_(queue), interval_(interval), tick_(std::move(tick)) {}

    void cancel() override { cancelled_ = true; }
    bool cancelled() const { return cancelled_; }

    void arm(platform::Duration delay) {
        std::weak_ptr<ManualTimer> weak = shared_from_this();
        queue_.postAfter(delay, [weak] {
            auto self = weak.lock();
            if (!self || self->cancelled_)
                return;
            self->tick_();
            if (!self->cancelled_)
                self->arm(self->interval_);
        });
    }

  private:
    ManualQueue& queue_;
    platform::Duration interval_;
    platform::Task tick_;
    std::atomic<bool> cancelled_{false};
};

}  // namespace

ManualQueue::ManualQueue(ManualScheduler& scheduler, std::string label)
    : scheduler_(scheduler), label_(std::move(label)) {}

void ManualQueue::post(platform::Task task) {
    postAfter(platform::Duration{0}, std::move(task));
}

void ManualQueue::dispatch(platform::Task task) {
    if (!isCurrent() || paused_ || due() > 0 || dispatchDepth_ >= platform::maxDispatchDepth) {
        post(std::move(task));
        return;
    }
    ++dispatchDepth_;
    task();
    --dispatchDepth_;
}

void ManualQueue::postAfter(platform::Duration delay, platform::Task task) {
    scheduler_.schedule(*this, scheduler_.now() + delay, std::move(task));
}

bool ManualQueue::isCurrent() const {
    return scheduler_.running_ == this;
}

std::size_t ManualQueue::pending() const {
    return static_cast<std::size_t>(
        std::count_if(scheduler_.tasks_.begin(), scheduler_.tasks_.end(),
                      [this](const auto& entry) { return entry.second.queue == this; }));
}

std::size_t ManualQueue::due() const {
    return static_cast<std::size_t>(std::count_if(
        scheduler_.tasks_.begin(), scheduler_.tasks_.end(), [this](const auto& entry) {
            return entry.second.queue == this && std::get<0>(entry.first) <= scheduler_.now_;
        }));
}

std::shared_ptr<platform::RepeatingTimer> ManualQueue::startTimer(platform::Duration first,
                                                                  platform::Duration interval,
                                                                  platform::Task tick) {
    auto timer = std::make_shared<ManualTimer>(*this, interval, std::move(tick));
    timer->arm(first);
    timers_.push_back(timer);
    return timer;
}

int ManualQueue::liveTimers() const {
    return static_cast<int>(std::count_if(timers_.begin(), timers_.end(), [](const auto& weak) {
        auto timer = std::static_pointer_cast<ManualTimer>(weak.lock());
        return timer && !timer->cancelled();
    }));
}

ManualQueue& ManualScheduler::makeQueue(std::string label) {
    queues_.push_back(std::make_unique<ManualQueue>(*this, std::move(label)));
    return *queues_.back();
}

void ManualScheduler::schedule(const ManualQueue& queue, platform::Duration due,
                               platform::Task task) {
    tasks_.emplace(std::make_tuple(due, sequence_++), Scheduled{&queue, std::move(task)});
}

bool ManualScheduler::runOneDueBy(platform::Duration limit) {
    auto first = std::find_if(tasks_.begin(), tasks_.end(),
                              [](const auto& entry) { return !entry.second.queue->paused(); });
    if (first == tasks_.end())
        return false;
    const platform::Duration due = std::get<0>(first->first);
    if (due > limit)
        return false;
    Scheduled next = std::move(first->second);
    tasks_.erase(first);
    now_ = std::max(now_, due);
    const ManualQueue* outer = running_;
    running_ = next.queue;
    next.task();
    running_ = outer;
    return true;
}

void ManualScheduler::runUntilIdle() {
    while (runOneDueBy(now_)) {
    }
}

void ManualScheduler::advance(platform::Duration by) {
    const platform::Duration until = now_ + by;
    while (runOneDueBy(until)) {
    }
    now_ = until;
}

}  // namespace testing_support
