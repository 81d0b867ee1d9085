// When dispatch() runs a task in place and when it posts, the same for every queue backend.
#include <glib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "platform/linux/desktop/glib_queue.hpp"
#include "platform/linux/queues/asio_queue.hpp"
#include "platform/queue.hpp"
#include "support/manual_queue.hpp"

namespace {

using namespace std::chrono_literals;
using platform::Task;

// A queue of one backend, served on the test's thread only while the test drains it.
class ServedQueue {
  public:
    ServedQueue() = default;
    ServedQueue(const ServedQueue&) = delete;
    ServedQueue& operator=(const ServedQueue&) = delete;
    virtual ~ServedQueue() = default;
    virtual platform::Queue& queue() = 0;
    // Runs what is ready, on the calling thread, until nothing is.
    virtual void drain() = 0;
};

class ServedAsioQueue final : public ServedQueue {
  public:
    platform::Queue& queue() override { return queue_; }
    void drain() override {
        while (queue_.context().poll() > 0) {
        }
    }

  private:
    platform::linux_backend::AsioQueue queue_{"qx.velmora.test",
                                              platform::linux_backend::AsioQueue::Thread::caller};
};

class DispatchGlibQueue final : public ServedQueue {
  public:
    DispatchGlibQueue() : context_(g_main_context_new()), queue_("main", context_) {}
    ~DispatchGlibQueue() override {
        queue_.stop();
        g_main_context_unref(context_);
    }
    platform::Queue& queue() override { return queue_; }
    void drain() override {
        while (g_main_context_iteration(context_, FALSE) != FALSE) {
        }
    }

  private:
    GMainContext* context_;
    platform::linux_backend::GlibQueue queue_;
};

class ServedManualQueue final : public ServedQueue {
  public:
    platform::Queue& queue() override { return queue_; }
    void drain() override { scheduler_.runUntilIdle(); }

  private:
    testing_support::ManualScheduler scheduler_;
    testing_support::ManualQueue& queue_ = scheduler_.makeQueue("qx.velmora.test");
};

struct Backend {
    std::string name;
    std::function<std::unique_ptr<ServedQueue>()> make;
};

void PrintTo(const Backend& backend, std::ostream* out) {
    *out << backend.name;
}

const Backend backends[] = {
    {"Asio", [] { return std::make_unique<ServedAsioQueue>(); }},
    {"Glib", [] { return std::make_unique<DispatchGlibQueue>(); }},
    {"Manual", [] { return std::make_unique<ServedManualQueue>(); }},
};

// What ran, in order; tasks may note from other threads.
class Notes {
  public:
    Task note(std::string what) {
        return [this, what = std::move(what)] { add(what); };
    }
    void add(const std::string& what) {
        const std::lock_guard lock(mutex_);
        seen_.push_back(what);
    }
    std::vector<std::string> seen() {
        const std::lock_guard lock(mutex_);
        return seen_;
    }

  private:
    std::mutex mutex_;
    std::vector<std::string> seen_;
};

struct DispatchCase {
    std::string name;
    // Gives tasks to `queue` (and to `other`, a second queue of the same backend) from the
    // test's thread, draining as it needs; the test drains `queue` afterwards.
    std::function<void(ServedQueue& queue, ServedQueue& other, Notes& notes)> run;
    std::vector<std::string> expected;
};

void PrintTo(const DispatchCase& test, std::ostream* out) {
    *out << test.name;
}

const DispatchCase cases[] = {
    {"OnTheQueueWithNothingWaitingRunsInPlace",
     [](ServedQueue& served, ServedQueue&, Notes& notes) {
         auto& queue = served.queue();
         queue.post([&] {
             queue.dispatch(notes.note("dispatched"));
             notes.add("task ends");
         });
     },
     {"dispatched", "task ends"}},
    {"OnTheQueueGoesBehindATaskPostedByTheSameTask",
     [](ServedQueue& served, ServedQueue&, Notes& notes) {
         auto& queue = served.queue();
         queue.post([&] {
             queue.post(notes.note("posted"));
             queue.dispatch(notes.note("dispatched"));
             notes.add("task ends");
         });
     },
     {"task ends", "posted", "dispatched"}},
    {"OnTheQueueGoesBehindATaskPostedBeforeTheRunningOne",
     [](ServedQueue& served, ServedQueue&, Notes& notes) {
         auto& queue = served.queue();
         queue.post([&] {
             queue.dispatch(notes.note("dispatched"));
             notes.add("first ends");
         });
         queue.post(notes.note("second"));
     },
     {"first ends", "second", "dispatched"}},
    {"ADelayedTaskNotYetDueDoesNotHoldItBack",
     [](ServedQueue& served, ServedQueue&, Notes& notes) {
         auto& queue = served.queue();
         queue.post([&] {
             queue.postAfter(1h, notes.note("an hour later"));
             queue.dispatch(notes.note("dispatched"));
             notes.add("task ends");
         });
     },
     {"dispatched", "task ends"}},
    {"FromOutsideTheQueuePosts",
     [](ServedQueue& served, ServedQueue&, Notes& notes) {
         served.queue().dispatch(notes.note("dispatched"));
         notes.add("dispatch returned");
     },
     {"dispatch returned", "dispatched"}},
    {"FromAnotherThreadPosts",
     [](ServedQueue& served, ServedQueue&, Notes& notes) {
         std::thread([&] { served.queue().dispatch(notes.note("dispatched")); }).join();
         notes.add("thread joined");
     },
     {"thread joined", "dispatched"}},
    {"FromATaskOfAnotherQueuePosts",
     [](ServedQueue& served, ServedQueue& other, Notes& notes) {
         other.queue().post([&] {
             served.queue().dispatch(notes.note("dispatched"));
             notes.add("other's task ends");
         });
         other.drain();
         notes.add("other drained");
     },
     {"other's task ends", "other drained", "dispatched"}},
    {"InsideATaskRunInPlaceRunsInPlaceToo",
     [](ServedQueue& served, ServedQueue&, Notes& notes) {
         auto& queue = served.queue();
         queue.post([&] {
             queue.dispatch([&] {
                 queue.dispatch(notes.note("inner"));
                 notes.add("outer ends");
             });
             notes.add("task ends");
         });
     },
     {"inner", "outer ends", "task ends"}},
    {"InsideATaskRunInPlaceGoesBehindWhatThatTaskPosted",
     [](ServedQueue& served, ServedQueue&, Notes& notes) {
         auto& queue = served.queue();
         queue.post([&] {
             queue.dispatch([&] {
                 queue.post(notes.note("posted"));
                 queue.dispatch(notes.note("inner"));
                 notes.add("outer ends");
             });
             notes.add("task ends");
         });
     },
     {"outer ends", "task ends", "posted", "inner"}},
};

class QueueDispatchTest : public testing::TestWithParam<std::tuple<Backend, DispatchCase>> {};

TEST_P(QueueDispatchTest, RunsInPlaceOnlyWhenNothingWaitsAhead) {
    const auto& [backend, test] = GetParam();
    auto served = backend.make();
    auto other = backend.make();
    Notes notes;
    test.run(*served, *other, notes);
    served->drain();
    EXPECT_EQ(notes.seen(), test.expected);
}

INSTANTIATE_TEST_SUITE_P(Backends, QueueDispatchTest,
                         testing::Combine(testing::ValuesIn(backends), testing::ValuesIn(cases)),
                         [](const auto& param) {
                             return std::get<0>(param.param).name + "_" +
                                    std::get<1>(param.param).name;
                         });

class QueueDispatchChainTest : public testing::TestWithParam<Backend> {};

// A task that dispatches the next, a hundred times over: the first ones nest up to the limit,
// then one is posted and the chain nests again from the queue's next turn. Every link runs, in
// order, and the stack never holds more than the limit.
TEST_P(QueueDispatchChainTest, AChainOfDispatchesNestsNoDeeperThanTheLimit) {
    auto served = GetParam().make();
    auto& queue = served->queue();
    constexpr int links = 100;
    std::vector<int> ran;
    int depth = 0;
    int deepest = 0;
    std::function<void(int)> link = [&](int index) {
        ++depth;
        deepest = std::max(deepest, depth);
        ran.push_back(index);
        if (index + 1 < links)
            queue.dispatch([&link, index] { link(index + 1); });
        --depth;
    };
    queue.post([&] { link(0); });
    served->drain();

    std::vector<int> expected(links);
    for (int index = 0; index < links; ++index)
        expected[static_cast<std::size_t>(index)] = index;
    EXPECT_EQ(ran, expected);
    // The posted task itself, then the dispatched ones in place inside it.
    EXPECT_EQ(deepest, 1 + platform::maxDispatchDepth);
}

INSTANTIATE_TEST_SUITE_P(Backends, QueueDispatchChainTest, testing::ValuesIn(backends),
                         [](const auto& param) { return param.param.name; });

}  // namespace
