#include "platform/linux/queues/wake_watch.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "platform/linux/queues/asio_queue.hpp"
#include "platform/linux/queues/wake_event.hpp"
#include "support/queue_waits.hpp"

namespace {

using testing_support::drainQueue;

using platform::linux_backend::AsioQueue;
using platform::linux_backend::WakeEvent;
using platform::linux_backend::WakeWatch;
using namespace std::chrono_literals;

// Generous: only a broken watch waits this long.
constexpr auto patience = 10s;

template <class Predicate>
bool eventually(Predicate done) {
    return testing_support::eventually(done, patience);
}

class WakeWatchTest : public testing::Test {
  protected:
    AsioQueue queue{"qx.velmora.net", AsioQueue::Thread::own};
    WakeEvent event;
    std::atomic<int> calls{0};
};

TEST_F(WakeWatchTest, ASignalFromAnotherThreadRunsTheHandlerOnTheQueue) {
    std::atomic<bool> onQueue{false};
    WakeWatch watch(queue.context(), event, [&] {
        onQueue = queue.runningInThisThread();
        ++calls;
    });

    std::thread([&] { event.signal(); }).join();
    ASSERT_TRUE(eventually([&] { return calls > 0; }));
    EXPECT_TRUE(onQueue);
}

TEST_F(WakeWatchTest, SignalsBeforeTheFirstWaitAreServedAndNothingRunsWithoutOne) {
    // Given before the watch exists, and before the queue reaches the watch's first wait.
    event.signal();
    WakeWatch watch(queue.context(), event, [&] { ++calls; });
    event.signal();
    ASSERT_TRUE(eventually([&] { return calls > 0; }));
    // The second signal is served with the first, or in a turn of its own when the queue reached
    // its first wait in between.
    std::this_thread::sleep_for(50ms);
    drainQueue(queue);
    const int served = calls;
    EXPECT_LE(served, 2);

    // Served signals are cleared: an idle event loop is not woken again.
    std::this_thread::sleep_for(50ms);
    drainQueue(queue);
    EXPECT_EQ(calls, served);
}

TEST_F(WakeWatchTest, ASignalGivenWhileTheHandlerRunsIsNotLost) {
    std::promise<void> entered;
    std::promise<void> release;
    auto released = release.get_future().share();
    WakeWatch watch(queue.context(), event, [&, released] {
        if (++calls == 1) {
            entered.set_value();
            released.wait();
        }
    });
    event.signal();
    entered.get_future().wait();
    event.signal();  // the first call is still running
    release.set_value();
    EXPECT_TRUE(eventually([&] { return calls >= 2; }));
}

TEST_F(WakeWatchTest, OnceDestroyedTheHandlerIsNotRunningAndNeverRunsAgain) {
    std::promise<void> entered;
    std::atomic<bool> handlerFinished{false};
    std::atomic<bool> destroyed{false};
    auto watch = std::make_unique<WakeWatch>(queue.context(), event, [&] {
        if (++calls == 1) {
            entered.set_value();
            std::this_thread::sleep_for(100ms);
            // The watch's end waits for this call.
            EXPECT_FALSE(destroyed);
            handlerFinished = true;
        }
    });
    event.signal();
    entered.get_future().wait();
    watch.reset();
    destroyed = true;
    EXPECT_TRUE(handlerFinished);

    const int before = calls;
    event.signal();
    std::this_thread::sleep_for(20ms);
    drainQueue(queue);
    EXPECT_EQ(calls, before);
}

// The order the agent shuts down in: the event loop stops first, the watch goes later.
TEST_F(WakeWatchTest, AWatchOutlivingItsStoppedQueueEndsCleanly) {
    auto watch = std::make_unique<WakeWatch>(queue.context(), event, [&] { ++calls; });
    event.signal();
    ASSERT_TRUE(eventually([&] { return calls > 0; }));
    queue.stop();
    event.signal();
    watch.reset();
    EXPECT_EQ(calls, 1);
}

}  // namespace
