#include "platform/linux/log/async_writer.hpp"

#include <chrono>

#include "platform/linux/terminal/polling_write.hpp"

namespace platform::linux_backend {
namespace {

constexpr auto flushTime = std::chrono::seconds(1);

std::string notice(std::size_t dropped) {
    return std::to_string(dropped) + " log lines dropped: the output was not keeping up\n";
}

}  // namespace

AsyncWriter::AsyncWriter(int fd, std::size_t capacity)
    : shared_(std::make_shared<Shared>(fd, capacity)) {
    thread_ = std::thread([shared = shared_] { run(shared); });
}

AsyncWriter::~AsyncWriter() {
    std::unique_lock lock(shared_->mutex);
    shared_->stopRequested = true;
    shared_->changed.notify_all();
    const bool finished = shared_->changed.wait_for(
        lock, flushTime + std::chrono::milliseconds(200), [this] { return shared_->finished; });
    lock.unlock();
    // A descriptor that takes nothing at all would keep the thread forever; it owns what it
    // uses, so it may be left to end with the process.
    if (finished)
        thread_.join();
    else
        thread_.detach();
}

void AsyncWriter::write(std::string text) {
    std::lock_guard lock(shared_->mutex);
    if (shared_->stopRequested)
        return;
    if (shared_->pending.size() + text.size() > shared_->capacity) {
        ++shared_->droppedSinceNotice;
        ++shared_->droppedTotal;
        return;
    }
    // The count goes where the lines went missing: after those before, before this one.
    if (shared_->droppedSinceNotice > 0) {
        shared_->pending += notice(shared_->droppedSinceNotice);
        shared_->droppedSinceNotice = 0;
    }
    shared_->pending += text;
    shared_->changed.notify_all();
}

std::size_t AsyncWriter::dropped() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->droppedTotal;
}

void AsyncWriter::run(const std::shared_ptr<Shared>& shared) {
    using Clock = std::chrono::steady_clock;
    Clock::time_point giveUp = Clock::time_point::max();
    // Waits for room as long as it takes, until the writer goes; then for flushTime more.
    const auto keepGoing = [&] {
        if (!shared->stopRequested.load())
            return true;
        if (giveUp == Clock::time_point::max())
            giveUp = Clock::now() + flushTime;
        return Clock::now() < giveUp;
    };
    std::unique_lock lock(shared->mutex);
    for (;;) {
        shared->changed.wait(lock, [&] {
            return !shared->pending.empty() || shared->droppedSinceNotice > 0 ||
                   shared->stopRequested.load();
        });
        if (shared->pending.empty() && shared->droppedSinceNotice == 0)
            break;  // stopping, and everything is out
        std::string out = std::move(shared->pending);
        shared->pending.clear();
        // Drops that no later line has followed yet.
        if (shared->droppedSinceNotice > 0) {
            out += notice(shared->droppedSinceNotice);
            shared->droppedSinceNotice = 0;
        }
        lock.unlock();
        const bool written = writePolling(shared->fd, out, keepGoing);
        lock.lock();
        if (!written && !keepGoing())
            break;
    }
    shared->finished = true;
    shared->changed.notify_all();
}

}  // namespace platform::linux_backend
