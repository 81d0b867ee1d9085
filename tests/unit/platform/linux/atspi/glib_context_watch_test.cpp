#include "platform/linux/atspi/glib_context_watch.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/linux/queues/asio_queue.hpp"
#include "support/queue_waits.hpp"

namespace {

using testing_support::drainQueue;

using platform::linux_backend::AsioQueue;
using platform::linux_backend::GlibContextWatch;
using namespace std::chrono_literals;

// Generous: only a broken watch waits this long.
constexpr auto patience = 10s;

// What the sources dispatched on the context record: their number and the thread they ran on.
struct Record {
    std::mutex mutex;
    std::vector<int> numbers;
    std::vector<std::thread::id> threads;

    std::size_t size() {
        std::lock_guard lock(mutex);
        return numbers.size();
    }
};

struct Tagged {
    Record* record;
    int number;
};

// GLib hands a source's data to the dispatching thread through its own futexes, which
// ThreadSanitizer does not see; this lock makes the handoff visible to it.
std::mutex handoff;

gboolean note(gpointer data) {
    std::lock_guard visible(handoff);
    const auto* tagged = static_cast<Tagged*>(data);
    std::lock_guard lock(tagged->record->mutex);
    tagged->record->numbers.push_back(tagged->number);
    tagged->record->threads.push_back(std::this_thread::get_id());
    return G_SOURCE_REMOVE;
}

void freeTagged(gpointer data) {
    std::lock_guard visible(handoff);
    delete static_cast<Tagged*>(data);
}

// Attaches a source that records `number`, from the calling thread.
void attach(GSource* source, GMainContext* context, Record& record, int number) {
    {
        std::lock_guard visible(handoff);
        g_source_set_callback(source, note, new Tagged{&record, number}, freeTagged);
    }
    g_source_attach(source, context);
    g_source_unref(source);
}

template <class Predicate>
bool eventually(Predicate done) {
    return testing_support::eventually(done, patience);
}

std::thread::id threadOf(AsioQueue& queue) {
    std::promise<std::thread::id> id;
    queue.post([&] { id.set_value(std::this_thread::get_id()); });
    return id.get_future().get();
}

class GlibContextWatchTest : public ::testing::Test {
  protected:
    void TearDown() override {
        watch.reset();
        queue.stop();
        g_main_context_unref(context);
    }

    AsioQueue queue{"watched", AsioQueue::Thread::own};
    GMainContext* context = g_main_context_new_with_flags(G_MAIN_CONTEXT_FLAGS_OWNERLESS_POLLING);
    std::unique_ptr<GlibContextWatch> watch =
        std::make_unique<GlibContextWatch>(queue.context(), context);
    Record record;
};

// GDBus delivers a signal by attaching a source from its own thread: each such source runs
// once, on the queue's thread, in the order attached, with nobody iterating the context.
TEST_F(GlibContextWatchTest, SourcesAttachedFromAnotherThreadRunOnTheQueue) {
    drainQueue(queue);  // the watch waits now
    const auto queueThread = threadOf(queue);
    constexpr int sources = 50;
    for (int i = 0; i < sources; ++i) {
        attach(g_idle_source_new(), context, record, i);
        if (i % 10 == 0)
            std::this_thread::sleep_for(1ms);  // some find the watch waiting, some busy
    }
    ASSERT_TRUE(eventually([&] { return record.size() >= sources; })) << record.size();
    drainQueue(queue);
    std::lock_guard lock(record.mutex);
    std::vector<int> expected(sources);
    for (int i = 0; i < sources; ++i)
        expected[static_cast<std::size_t>(i)] = i;
    EXPECT_EQ(record.numbers, expected);
    for (const auto& thread : record.threads)
        EXPECT_EQ(thread, queueThread);
}

// A timeout source wakes nothing when attached and is due only later: the watch follows the
// context's next timeout, and runs the earlier one first.
TEST_F(GlibContextWatchTest, TimeoutsRunWhenDueInTheirOrder) {
    drainQueue(queue);
    attach(g_timeout_source_new(150), context, record, 2);
    attach(g_timeout_source_new(20), context, record, 1);
    ASSERT_TRUE(eventually([&] { return record.size() >= 2; })) << record.size();
    std::lock_guard lock(record.mutex);
    EXPECT_EQ(record.numbers, (std::vector<int>{1, 2}));
}

// Once the watch is gone, a source attached is left to whoever iterates the context next.
TEST_F(GlibContextWatchTest, NothingRunsOnceTheWatchIsGone) {
    drainQueue(queue);
    watch.reset();
    attach(g_idle_source_new(), context, record, 1);
    // The watch's cancelled waits, and any wait that had already ended, run before these.
    drainQueue(queue);
    drainQueue(queue);
    EXPECT_EQ(record.size(), 0u);
    // It was there to run.
    EXPECT_TRUE(g_main_context_iteration(context, FALSE));
    EXPECT_EQ(record.size(), 1u);
}

}  // namespace
