#include "platform/linux/net/asio_connection.hpp"

#include <asio/post.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>

#include <algorithm>
#include <array>
#include <cstring>

#include "platform/linux/net/asio_error.hpp"

namespace platform::linux_backend {
namespace {

// One system call fills this much at most; frames are small, so most calls carry several.
constexpr std::size_t minimumBuffer = 16 * 1024;
// Messages gathered into one write.
constexpr std::size_t maxGather = 64;
// Queued messages without a completion are joined up to this size. A peer that stops reading
// while the agent answers each of its commands would otherwise have every small frame held in
// an allocation and a queue entry many times its own size.
constexpr std::size_t joinedMessageBytes = 64 * 1024;

}  // namespace

AsioConnection::AsioConnection(asio::ip::tcp::socket socket, ConnectionLimits limits)
    : socket_(std::move(socket)), limits_(limits), stallTimer_(socket_.get_executor()) {
    // send() writes directly when nothing is queued; it must never wait for room.
    std::error_code ignored;
    socket_.non_blocking(true, ignored);
}

AsioConnection::~AsioConnection() {
    std::error_code ignored;
    socket_.close(ignored);
}

void AsioConnection::start() {
    if (phase_ != Phase::setup)
        return;
    phase_ = Phase::ready;
    report(ConnectionState::ready);
}

void AsioConnection::report(ConnectionState state, std::error_code error) {
    asio::post(socket_.get_executor(), [self = shared_from_this(), state, error] {
        if (self->stateHandler_)
            self->stateHandler_(state, error);
    });
}

void AsioConnection::receive(std::size_t minimum, std::size_t maximum, ReceiveHandler handler) {
    if (pendingHandler_) {
        // One read at a time; a second one is refused rather than mixed into the first.
        asio::post(socket_.get_executor(), [handler = std::move(handler)] {
            Received refused;
            refused.error = std::make_error_code(std::errc::connection_already_in_progress);
            handler(refused);
        });
        return;
    }
    pendingHandler_ = std::move(handler);
    pendingMinimum_ = std::max<std::size_t>(minimum, 1);
    pendingMaximum_ = std::max(maximum, pendingMinimum_);
    // Asked from inside a completion: serve() picks it up once that handler returns, so a
    // buffer full of frames is handed out in one go, without a trip through the queue each.
    if (serving_)
        return;
    // Never complete inside receive() itself: the caller may still be using the bytes of the
    // previous read, which live in our buffer.
    if (!servePosted_) {
        servePosted_ = true;
        asio::post(socket_.get_executor(), [self = shared_from_this()] {
            self->servePosted_ = false;
            self->serve();
        });
    }
}

void AsioConnection::serve() {
    if (serving_)
        return;
    serving_ = true;
    // Keeps us alive while a handler drops the last other reference.
    auto self = shared_from_this();
    while (pendingHandler_) {
        Received received;
        if (phase_ != Phase::cancelled && buffered() >= pendingMinimum_) {
            // Bytes that arrived before an error are handed out without it; the error comes
            // with the next read.
            const std::size_t count = std::min(buffered(), pendingMaximum_);
            received.data = std::span<const std::uint8_t>(buffer_.data() + begin_, count);
            begin_ += count;
        } else if (phase_ == Phase::cancelled) {
            // A cancelled connection hands out nothing more.
        } else if (peerFinished_ || readError_) {
            // The stream ended first: whatever is left, fewer bytes than asked.
            if (buffered() > 0)
                received.data = std::span<const std::uint8_t>(buffer_.data() + begin_, buffered());
            begin_ = end_;
            received.error = readError_;
        } else {
            readMore();
            break;
        }
        received.isComplete = peerFinished_ && buffered() == 0;
        auto handler = std::move(pendingHandler_);
        pendingHandler_ = nullptr;
        handler(received);
    }
    serving_ = false;
}

void AsioConnection::readMore() {
    if (reading_ || closed())
        return;
    if (begin_ > 0) {
        std::memmove(buffer_.data(), buffer_.data() + begin_, buffered());
        end_ -= begin_;
        begin_ = 0;
    }
    const std::size_t wanted = std::max(minimumBuffer, pendingMinimum_);
    if (buffer_.size() < wanted)
        buffer_.resize(wanted);
    reading_ = true;
    socket_.async_read_some(
        asio::buffer(buffer_.data() + end_, buffer_.size() - end_),
        [self = shared_from_this()](const std::error_code& error, std::size_t count) {
            self->reading_ = false;
            self->end_ += count;
            if (error == asio::error::eof) {
                self->peerFinished_ = true;
            } else if (error && error != asio::error::operation_aborted) {
                self->fail(standardError(error));
            }
            self->serve();
        });
}

void AsioConnection::send(std::vector<std::uint8_t> message, std::function<void()> completion) {
    if (closed()) {
        if (completion)
            asio::post(socket_.get_executor(), std::move(completion));
        return;
    }
    if (queue_.empty()) {
        // Nothing ahead of it: write it right away. A small frame then leaves without an
        // asynchronous write, whose completion would cost a trip through the queue and one more
        // look at the sockets before the thread can sleep.
        std::error_code error;
        const std::size_t sent = socket_.send(asio::buffer(message), 0, error);
        if (!error && sent == message.size()) {
            if (completion)
                asio::post(socket_.get_executor(), std::move(completion));
            return;
        }
        if (error && error != asio::error::would_block && error != asio::error::try_again) {
            queuedBytes_ += message.size();
            queue_.push_back({std::move(message), std::move(completion)});
            fail(standardError(error));
            return;
        }
        message.erase(message.begin(), message.begin() + static_cast<std::ptrdiff_t>(sent));
    }
    queuedBytes_ += message.size();
    // The messages being written are left alone: the write holds their bytes.
    if (!completion && queue_.size() > inFlight_ && !queue_.back().completion &&
        queue_.back().bytes.size() + message.size() <= joinedMessageBytes) {
        auto& last = queue_.back().bytes;
        last.insert(last.end(), message.begin(), message.end());
    } else {
        queue_.push_back({std::move(message), std::move(completion)});
    }
    if (queuedBytes_ > limits_.maxQueuedBytes) {
        fail(std::make_error_code(std::errc::no_buffer_space));
        return;
    }
    if (inFlight_ == 0)
        writeQueued();
}

void AsioConnection::writeQueued() {
    inFlight_ = std::min(queue_.size(), maxGather);
    std::vector<asio::const_buffer> buffers;
    buffers.reserve(inFlight_);
    for (std::size_t i = 0; i < inFlight_; ++i)
        buffers.push_back(asio::buffer(queue_[i].bytes));

    lastProgress_ = std::chrono::steady_clock::now();
    if (!stallWatched_)
        watchStall(lastProgress_ + limits_.sendStall);

    // The watch is over a lack of progress: each partial write that moves bytes restarts it,
    // so a slow tablet that keeps reading is never dropped for the size of what it is sent.
    asio::async_write(
        socket_, buffers,
        // The write's own handler keeps this object alive while it is asked.
        [this, moved = std::size_t{0}](const std::error_code& error,
                                       std::size_t transferred) mutable {
            if (transferred > moved) {
                moved = transferred;
                lastProgress_ = std::chrono::steady_clock::now();
            }
            return asio::transfer_all()(error, transferred);
        },
        [self = shared_from_this()](const std::error_code& error, std::size_t) {
            if (self->closed())
                return;  // the queue was emptied when the connection closed
            if (error) {
                self->fail(standardError(error));
                return;
            }
            std::vector<std::function<void()>> completions;
            for (std::size_t i = 0; i < self->inFlight_; ++i) {
                self->queuedBytes_ -= self->queue_.front().bytes.size();
                if (self->queue_.front().completion)
                    completions.push_back(std::move(self->queue_.front().completion));
                self->queue_.pop_front();
            }
            self->inFlight_ = 0;
            if (!self->queue_.empty())
                self->writeQueued();
            for (auto& completion : completions)
                completion();
        });
}

// One watch over all writes rather than a timer armed and cancelled around each: every arming
// of the timer costs a system call, which each small frame would pay on its way out.
void AsioConnection::watchStall(std::chrono::steady_clock::time_point deadline) {
    stallWatched_ = true;
    stallTimer_.expires_at(deadline);
    stallTimer_.async_wait([weak = weak_from_this()](const std::error_code& error) {
        auto self = weak.lock();
        if (error || !self || self->closed())
            return;
        self->stallWatched_ = false;
        if (self->inFlight_ == 0)
            return;  // nothing being written; the next write starts the watch again
        const auto due = self->lastProgress_ + self->limits_.sendStall;
        if (std::chrono::steady_clock::now() >= due)
            self->fail(std::make_error_code(std::errc::timed_out));
        else
            self->watchStall(due);
    });
}

void AsioConnection::dropQueuedSends() {
    // Completions run for unsent messages too: they were processed, just not sent.
    for (auto& outgoing : queue_) {
        if (outgoing.completion)
            asio::post(socket_.get_executor(), std::move(outgoing.completion));
    }
    queue_.clear();
    inFlight_ = 0;
    queuedBytes_ = 0;
}

void AsioConnection::fail(std::error_code error) {
    if (closed())
        return;
    phase_ = Phase::failed;
    readError_ = error;
    std::error_code ignored;
    stallTimer_.cancel();
    socket_.close(ignored);
    dropQueuedSends();
    report(ConnectionState::failed, error);
    asio::post(socket_.get_executor(), [self = shared_from_this()] { self->serve(); });
}

void AsioConnection::cancel() {
    if (phase_ == Phase::cancelled)
        return;
    const bool wasOpen = phase_ != Phase::failed;
    phase_ = Phase::cancelled;
    stallTimer_.cancel();
    dropQueuedSends();
    report(ConnectionState::cancelled);
    asio::post(socket_.get_executor(), [self = shared_from_this()] { self->serve(); });
    if (wasOpen)
        lingerThenClose();
}

void AsioConnection::lingerThenClose() {
    std::error_code ignored;
    socket_.cancel(ignored);
    // Our FIN follows whatever was sent. Closing with unread bytes from the peer would send a
    // reset that can destroy those last frames before the peer reads them, so read and drop
    // until the peer closes too, or the linger time is up.
    socket_.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
    stallTimer_.expires_after(limits_.closeLinger);
    stallTimer_.async_wait([self = shared_from_this()](const std::error_code& error) {
        std::error_code closeError;
        if (!error)
            self->socket_.close(closeError);
    });
    drain(std::make_shared<std::array<std::uint8_t, 2048>>());
}

void AsioConnection::drain(std::shared_ptr<std::array<std::uint8_t, 2048>> scratch) {
    if (!socket_.is_open())
        return;
    socket_.async_read_some(asio::buffer(*scratch), [self = shared_from_this(), scratch](
                                                        const std::error_code& error, std::size_t) {
        if (!error) {
            self->drain(scratch);
            return;
        }
        std::error_code ignored;
        self->stallTimer_.cancel();
        self->socket_.close(ignored);
    });
}

}  // namespace platform::linux_backend
