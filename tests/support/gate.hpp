#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace testing_support {

// A one-way latch between a test and a callback on another thread: once opened it stays open.
// Every wait has a deadline, so a test that fails before opening it never hangs the thread
// that waits.
class Gate {
  public:
    void open() {
        {
            std::lock_guard lock(mutex_);
            open_ = true;
        }
        changed_.notify_all();
    }
    bool isOpen() const {
        std::lock_guard lock(mutex_);
        return open_;
    }
    // True when it was opened within `limit`.
    bool wait(std::chrono::milliseconds limit = std::chrono::seconds(30)) const {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [this] { return open_; });
    }

  private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    bool open_ = false;
};

// Opens the gate when it goes, so a test that stops early releases whatever waits on it.
class OpenOnExit {
  public:
    explicit OpenOnExit(Gate& gate) : gate_(gate) {}
    ~OpenOnExit() { gate_.open(); }
    OpenOnExit(const OpenOnExit&) = delete;
    OpenOnExit& operator=(const OpenOnExit&) = delete;

  private:
    Gate& gate_;
};

}  // namespace testing_support
