#include "platform/linux/queues/asio_queue.hpp"

#include <gtest/gtest.h>
#include <asio/post.hpp>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace {

using platform::linux_backend::AsioQueue;
using namespace std::chrono_literals;

TEST(AsioQueueTest, TasksRunInOrderOnTheQueuesOwnThread) {
    AsioQueue queue("qx.velmora.test", AsioQueue::Thread::own);
    std::vector<int> order;
    std::vector<bool> onQueue;
    std::promise<void> done;
    for (int i = 0; i < 100; ++i) {
        queue.post([&, i] {
            order.push_back(i);
            onQueue.push_back(queue.runningInThisThread());
            if (i == 99)
                done.set_value();
        });
    }
    done.get_future().wait();
    queue.stop();

    std::vector<int> expected(100);
    for (int i = 0; i < 100; ++i)
        expected[static_cast<std::size_t>(i)] = i;
    EXPECT_EQ(order, expected);
    EXPECT_EQ(onQueue, std::vector<bool>(100, true));
    EXPECT_FALSE(queue.runningInThisThread());
}

TEST(AsioQueueTest, RepeatingTimerTicksUntilCancelled) {
    AsioQueue queue("qx.velmora.test", AsioQueue::Thread::own);
    std::mutex mutex;
    int ticks = 0;
    std::promise<void> third;
    auto timer = queue.startTimer(0ms, 1ms, [&] {
        const std::lock_guard lock(mutex);
        if (++ticks == 3)
            third.set_value();
    });
    third.get_future().wait();
    timer->cancel();
    // Once the cancellation has been served on the queue, no tick follows.
    std::promise<void> served;
    queue.post([&] { served.set_value(); });
    served.get_future().wait();
    int afterCancel = 0;
    {
        const std::lock_guard lock(mutex);
        afterCancel = ticks;
    }
    std::this_thread::sleep_for(20ms);
    const std::lock_guard lock(mutex);
    EXPECT_EQ(ticks, afterCancel);
    EXPECT_GE(ticks, 3);
}

// At quit, work still queued must let go of what it holds while the services that work refers
// to still exist, not later when the queue object itself is destroyed.
struct PendingWork {
    std::string name;
    std::function<void(AsioQueue&, std::shared_ptr<int>, bool& ran)> queueIt;

    friend void PrintTo(const PendingWork& work, std::ostream* out) { *out << work.name; }
};

class AsioQueueStopTest : public testing::TestWithParam<PendingWork> {};

TEST_P(AsioQueueStopTest, PendingWorkIsDestroyedUnrunWhenTheQueueStops) {
    // A queue served by the caller that never runs: everything posted stays pending.
    AsioQueue queue("qx.velmora.test", AsioQueue::Thread::caller);
    auto held = std::make_shared<int>(7);
    const std::weak_ptr<int> watch = held;
    bool ran = false;
    GetParam().queueIt(queue, std::move(held), ran);
    ASSERT_FALSE(watch.expired());

    queue.stop();

    EXPECT_TRUE(watch.expired());
    EXPECT_FALSE(ran);
}

INSTANTIATE_TEST_SUITE_P(
    Work, AsioQueueStopTest,
    testing::Values(PendingWork{"post",
                                [](AsioQueue& queue, std::shared_ptr<int> held, bool& ran) {
                                    queue.post([held, &ran] { ran = true; });
                                }},
                    PendingWork{"postAfter",
                                [](AsioQueue& queue, std::shared_ptr<int> held, bool& ran) {
                                    queue.postAfter(1h, [held, &ran] { ran = true; });
                                }},
                    PendingWork{"timer",
                                [](AsioQueue& queue, std::shared_ptr<int> held, bool& ran) {
                                    // Kept alive by the queue alone, as a fire-and-forget timer is.
                                    (void)queue.startTimer(1h, 1h, [held, &ran] { ran = true; });
                                }}),
    [](const testing::TestParamInfo<PendingWork>& work) { return work.param.name; });

// At quit another thread (a worker queue, the JACK thread) may still give the queue work while
// it shuts down. Under ThreadSanitizer a race with the shutdown fails this test; in every build
// a task given after the shutdown is dropped, never run, and what it holds is let go.
TEST(AsioQueueTest, WorkGivenFromAnotherThreadWhileTheQueueShutsDownIsDropped) {
    AsioQueue queue("qx.velmora.test", AsioQueue::Thread::caller);
    std::atomic<bool> giving{true};
    std::atomic<int> given{0};
    std::atomic<bool> ran{false};
    std::promise<void> started;
    std::thread giver([&] {
        while (giving.load()) {
            queue.post([&ran] { ran = true; });
            queue.postAfter(1h, [&ran] { ran = true; });
            if (given.fetch_add(1) == 100)
                started.set_value();
        }
    });
    started.get_future().wait();
    queue.stop();
    const int atShutdown = given.load();
    while (given.load() < atShutdown + 100)
        std::this_thread::yield();
    giving = false;
    giver.join();

    auto held = std::make_shared<int>(7);
    const std::weak_ptr<int> watch = held;
    queue.post([held = std::move(held), &ran] { ran = true; });
    EXPECT_TRUE(watch.expired()) << "a task given after the shutdown is let go at once";
    EXPECT_FALSE(ran);
}

TEST(AsioQueueTest, StoppingFromInsideATaskLetsThatTaskFinish) {
    AsioQueue queue("qx.velmora.test", AsioQueue::Thread::own);
    std::promise<bool> finished;
    queue.post([&] {
        queue.stop();
        finished.set_value(true);
    });
    auto result = finished.get_future();
    ASSERT_EQ(result.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(result.get());
}

// The JACK backend's deliveries and the sockets' completions are handlers of the queue's
// context, not tasks posted to the queue: what they dispatch runs at once.
TEST(AsioQueueTest, AHandlerOfTheQueuesContextRunsADispatchedTaskInPlace) {
    AsioQueue queue("qx.velmora.test", AsioQueue::Thread::caller);
    std::vector<std::string> order;
    asio::post(queue.context(), [&] {
        queue.dispatch([&] { order.push_back("dispatched"); });
        order.push_back("handler ends");
    });
    while (queue.context().poll() > 0) {
    }
    EXPECT_EQ(order, (std::vector<std::string>{"dispatched", "handler ends"}));
}

TEST(AsioQueueTest, AfterStopFromInsideATaskADispatchedTaskDoesNotRun) {
    AsioQueue queue("qx.velmora.test", AsioQueue::Thread::own);
    std::promise<bool> ran;
    queue.post([&] {
        queue.stop();
        bool dispatchedRan = false;
        queue.dispatch([&] { dispatchedRan = true; });
        ran.set_value(dispatchedRan);
    });
    auto result = ran.get_future();
    ASSERT_EQ(result.wait_for(10s), std::future_status::ready);
    EXPECT_FALSE(result.get());
}

}  // namespace
