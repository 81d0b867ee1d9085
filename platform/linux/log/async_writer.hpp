#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace platform::linux_backend {

// Writes lines to one descriptor on a thread of its own, so that no caller ever waits for a
// terminal, pipe or file that has stopped taking bytes (a stalled SSH session, a full pipe
// nobody reads). What waits is bounded: a line that does not fit is dropped and counted, and
// the count is written as a line of its own once there is room again.
class AsyncWriter {
  public:
    static constexpr std::size_t defaultCapacity = 256 * 1024;

    explicit AsyncWriter(int fd, std::size_t capacity = defaultCapacity);
    AsyncWriter(const AsyncWriter&) = delete;
    AsyncWriter& operator=(const AsyncWriter&) = delete;
    // Writes what is still waiting for at most a second, then lets the thread go.
    ~AsyncWriter();

    // Any thread; never waits for the descriptor. `text` is one or more whole lines.
    void write(std::string text);
    // Lines dropped so far.
    std::size_t dropped() const;

  private:
    struct Shared {
        explicit Shared(int descriptor, std::size_t limit) : fd(descriptor), capacity(limit) {}
        const int fd;
        const std::size_t capacity;
        mutable std::mutex mutex;
        std::condition_variable changed;
        std::string pending;
        std::size_t droppedSinceNotice = 0;
        std::size_t droppedTotal = 0;
        std::atomic<bool> stopRequested{false};
        bool finished = false;
    };
    // The thread's body; it holds the shared state, so it may outlive the writer.
    static void run(const std::shared_ptr<Shared>& shared);

    std::shared_ptr<Shared> shared_;
    std::thread thread_;
};

}  // namespace platform::linux_backend
