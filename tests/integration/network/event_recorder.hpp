#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "platform/queue.hpp"

namespace integration {

// Events written on one thread and awaited on another, with a timeout on every wait.
class EventRecorder {
  public:
    void add(std::string event) {
        {
            std::lock_guard lock(mutex_);
            events_.push_back(std::move(event));
        }
        changed_.notify_all();
    }

    // True once `event` has been recorded `times` times.
    bool waitFor(const std::string& event, int times = 1,
                 std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return countLocked(event) >= times; });
    }

    int count(const std::string& event) const {
        std::lock_guard lock(mutex_);
        return countLocked(event);
    }

    std::vector<std::string> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }

  private:
    int countLocked(const std::string& event) const {
        return static_cast<int>(std::count(events_.begin(), events_.end(), event));
    }

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> events_;
};

// Runs `work` on the queue and waits for its result.
template <class Work>
auto runOn(platform::Queue& queue, Work work) -> decltype(work()) {
    std::packaged_task<decltype(work())()> task(std::move(work));
    auto result = task.get_future();
    queue.post([&task] { task(); });
    return result.get();
}

}  // namespace integration
