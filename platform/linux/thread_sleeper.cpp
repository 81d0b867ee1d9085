#include "platform/linux/thread_sleeper.hpp"

#include <thread>

namespace platform {

void ThreadSleeper::sleep(std::chrono::milliseconds duration) {
    std::this_thread::sleep_for(duration);
}

}  // namespace platform
