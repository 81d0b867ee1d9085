#include "platform/linux/journal/system_log.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace {

using platform::linux_backend::SystemLog;

// A system log daemon that stops taking lines until released.
class StuckWriter {
  public:
    void operator()(const std::string& line) {
        std::unique_lock lock(mutex_);
        written_.push_back(line);
        changed_.notify_all();
        changed_.wait(lock, [this] { return released_; });
    }
    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }
    void waitForLines(std::size_t count) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return written_.size() >= count; });
    }
    std::vector<std::string> written() {
        std::lock_guard lock(mutex_);
        return written_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool released_ = false;
    std::vector<std::string> written_;
};

TEST(SystemLogTest, AStuckDaemonNeverHoldsTheCallerAndDropsAreCounted) {
    StuckWriter daemon;
    std::vector<std::string> written;
    {
        SystemLog log([&](const std::string& line) { daemon(line); }, 4);
        log.line("first");
        daemon.waitForLines(1);  // the writer thread is now stuck in the daemon
        // Four lines wait; the next three are dropped, and the caller returns every time.
        for (int i = 0; i < 7; ++i)
            log.line("line " + std::to_string(i));
        daemon.release();
        daemon.waitForLines(6);
        log.line("after");
    }  // closing writes out what waits
    written = daemon.written();
    EXPECT_EQ(written,
              (std::vector<std::string>{"first", "3 log lines dropped: the system log fell behind",
                                        "line 0", "line 1", "line 2", "line 3", "after"}));
}

TEST(SystemLogTest, ControlCharactersFromAPeerAreMadeVisible) {
    std::vector<std::string> written;
    {
        SystemLog log([&](const std::string& line) { written.push_back(line); }, 8);
        log.line("iPad connected: Evil\nforged line\x1b[2J");
    }
    EXPECT_EQ(written, (std::vector<std::string>{"iPad connected: Evil\\nforged line\\x1b[2J"}));
}

}  // namespace
