#include "platform/linux/desktop/glib_queue.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using platform::linux_backend::GlibQueue;
using namespace std::chrono_literals;

// A queue on a private main context, served by a thread of its own as the main thread would.
class ServedGlibQueue {
  public:
    ServedGlibQueue() : context_(g_main_context_new()), queue_("main", context_) {
        thread_ = std::thread([this] {
            g_main_context_push_thread_default(context_);
            queue_.run();
            g_main_context_pop_thread_default(context_);
        });
    }
    ~ServedGlibQueue() {
        finish();
        g_main_context_unref(context_);
    }
    ServedGlibQueue(const ServedGlibQueue&) = delete;
    ServedGlibQueue& operator=(const ServedGlibQueue&) = delete;

    GlibQueue& queue() { return queue_; }
    // Ends the loop once everything posted so far has run, and joins the thread.
    void finish() {
        if (!thread_.joinable())
            return;
        queue_.post([this] { queue_.quit(); });
        thread_.join();
    }

  private:
    GMainContext* context_;
    GlibQueue queue_;
    std::thread thread_;
};

TEST(GlibQueueTest, TasksFromSeveralThreadsRunInEachThreadsOrderOnTheLoopThread) {
    ServedGlibQueue served;
    constexpr int perThread = 500;
    std::vector<std::vector<int>> seen(3);
    std::atomic<int> offLoop{0};
    std::vector<std::thread> posters;
    for (std::size_t t = 0; t < seen.size(); ++t) {
        posters.emplace_back([&, t] {
            for (int i = 0; i < perThread; ++i) {
                served.queue().post([&, t, i] {
                    if (!served.queue().runningInThisThread())
                        ++offLoop;
                    seen[t].push_back(i);
                });
            }
        });
    }
    for (auto& poster : posters)
        poster.join();
    served.finish();

    for (const auto& one : seen) {
        ASSERT_EQ(one.size(), static_cast<std::size_t>(perThread));
        for (int i = 0; i < perThread; ++i)
            EXPECT_EQ(one[static_cast<std::size_t>(i)], i);
    }
    EXPECT_EQ(offLoop, 0);
    EXPECT_FALSE(served.queue().runningInThisThread());
}

TEST(GlibQueueTest, DelayedTasksRunInTheOrderOfTheirTimesAfterTheirDelay) {
    ServedGlibQueue served;
    std::vector<int> order;
    std::promise<void> done;
    const auto start = std::chrono::steady_clock::now();
    std::chrono::steady_clock::duration late{};
    served.queue().postAfter(400ms, [&] {
        order.push_back(2);
        late = std::chrono::steady_clock::now() - start;
        done.set_value();
    });
    served.queue().postAfter(100ms, [&] { order.push_back(1); });
    served.queue().post([&] { order.push_back(0); });
    // The order of their times is the order of their posting plus their delays: defined only
    // when this thread got to post all three within the shortest delay.
    const auto posting = std::chrono::steady_clock::now() - start;
    done.get_future().wait();
    served.finish();

    if (posting < 100ms)
        EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
    else
        EXPECT_EQ(order.size(), 3u) << "posting took " << posting.count() << " ns";
    EXPECT_GE(late, 400ms);
}

TEST(GlibQueueTest, RepeatingTimerTicksOnScheduleUntilCancelledInATick) {
    ServedGlibQueue served;
    std::vector<std::chrono::steady_clock::time_point> ticks;
    std::promise<void> fifth;
    const auto start = std::chrono::steady_clock::now();
    // The handle is set on this thread and read in the ticks: guarded.
    std::mutex handle;
    std::shared_ptr<platform::RepeatingTimer> timer;
    {
        std::lock_guard made(handle);
        timer = served.queue().startTimer(20ms, 10ms, [&] {
            ticks.push_back(std::chrono::steady_clock::now());
            if (ticks.size() == 5) {
                std::lock_guard lock(handle);
                timer->cancel();
                fifth.set_value();
            }
        });
    }
    fifth.get_future().wait();
    // Anything still queued has run once this has.
    std::promise<void> drained;
    served.queue().postAfter(50ms, [&] { drained.set_value(); });
    drained.get_future().wait();
    served.finish();

    ASSERT_EQ(ticks.size(), 5U);
    // Never early: the first after 20 ms, the fifth no sooner than four intervals later.
    EXPECT_GE(ticks.front() - start, 20ms);
    EXPECT_GE(ticks.back() - start, 60ms);
}

TEST(GlibQueueTest, CancelFromAnotherThreadStopsTheTicks) {
    ServedGlibQueue served;
    std::atomic<int> ticks{0};
    auto timer = served.queue().startTimer(0ms, 1ms, [&] { ++ticks; });
    while (ticks < 3)
        std::this_thread::sleep_for(1ms);
    timer->cancel();
    // A tick that had started when cancel() returned may still finish; none starts later.
    const int atCancel = ticks;
    std::this_thread::sleep_for(30ms);
    EXPECT_LE(ticks - atCancel, 1);
}

TEST(GlibQueueTest, StopDropsPendingWorkAndWhatItHolds) {
    GMainContext* context = g_main_context_new();
    auto held = std::make_shared<int>(7);
    std::weak_ptr<int> watch = held;
    bool ran = false;
    {
        GlibQueue queue("main", context);
        queue.post([held, &ran] { ran = true; });
        queue.postAfter(1h, [held, &ran] { ran = true; });
        auto timer = queue.startTimer(1h, 1h, [held, &ran] { ran = true; });
        held.reset();
        EXPECT_FALSE(watch.expired());
        queue.stop();
        EXPECT_TRUE(watch.expired());
        // Posting after stop drops the task at once.
        auto late = std::make_shared<int>(8);
        std::weak_ptr<int> lateWatch = late;
        queue.post([late = std::move(late), &ran] { ran = true; });
        EXPECT_TRUE(lateWatch.expired());
    }
    while (g_main_context_iteration(context, FALSE)) {
    }
    EXPECT_FALSE(ran);
    g_main_context_unref(context);
}

}  // namespace
