#include "platform/linux/queues/thread_sleeper.hpp"

#include <thread>

namespace platform::linux_backend {

void ThreadSleeper::sleep(std::chrono::milliseconds duration) {
    std::this_thread::sleep_for(duration);
}

}  // namespace platform::linux_backend
