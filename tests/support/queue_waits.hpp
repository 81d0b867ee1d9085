#pragma once

#include <chrono>
#include <future>
#include <thread>

#include "platform/linux/queues/asio_queue.hpp"

namespace testing_support {

// Runs a task on the queue and waits until it has run: everything posted before it has run too.
inline void drainQueue(platform::linux_backend::AsioQueue& queue) {
    std::promise<void> done;
    queue.post([&] { done.set_value(); });
    done.get_future().wait();
}

// Looks every millisecond until `done` holds; false once `patience` has passed without it.
template <class Predicate>
bool eventually(Predicate done, std::chrono::steady_clock::duration patience) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace testing_support
