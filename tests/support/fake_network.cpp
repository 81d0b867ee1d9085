#include "fake_network.hpp"

#include <gtest/gtest.h>

#include "bridge/frame_reader.hpp"

namespace testing_support {

void FakeConnection::start() {
    started_ = true;
    reportState(platform::ConnectionState::ready);
}

void FakeConnection::reportState(platform::ConnectionState state, std::error_code error) {
    queue_.post([self = shared_from_this(), state, error] {
        if (self->stateHandler_)
            self->stateHandler_(state, error);
    });
}

void FakeConnection::receive(std::size_t minimum, std::size_t maximum, ReceiveHandler handler) {
    EXPECT_FALSE(pendingHandler_) << "only one read may be outstanding";
    pendingHandler_ = std::move(handler);
    pendingMinimum_ = std::max<std::size_t>(minimum, 1);
    pendingMaximum_ = std::max(maximum, pendingMinimum_);
    tryCompleteRead();
}

void FakeConnection::send(std::vector<std::uint8_t> message, std::function<void()> completion) {
    if (!cancelled_)
        sent_.push_back(std::move(message));
    if (completion) {
        queue_.post([self = shared_from_this(), completion = std::move(completion)] {
            ++self->completionsRun_;
            completion();
        });
    }
}

void FakeConnection::cancel() {
    if (cancelled_)
        return;
    cancelled_ = true;
    tryCompleteRead();
    reportState(platform::ConnectionState::cancelled);
}

void FakeConnection::feed(std::vector<std::uint8_t> bytes) {
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
    tryCompleteRead();
}

void FakeConnection::feedAndFinish(std::vector<std::uint8_t> bytes) {
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
    finished_ = true;
    tryCompleteRead();
}

void FakeConnection::finishSending() {
    finished_ = true;
    tryCompleteRead();
}

void FakeConnection::failRead(std::error_code error) {
    readError_ = error;
    tryCompleteRead();
}

void FakeConnection::tryCompleteRead() {
    if (!pendingHandler_)
        return;
    const bool enough = buffer_.size() >= pendingMinimum_;
    if (!enough && !finished_ && !cancelled_ && !readError_)
        return;

    auto handler = std::move(pendingHandler_);
    pendingHandler_ = nullptr;
    std::vector<std::uint8_t> data;
    const std::size_t take = cancelled_ ? 0 : std::min(pendingMaximum_, buffer_.size());
    data.assign(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(take));
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(take));
    const bool complete = finished_ && buffer_.empty();
    auto error = readError_;
    queue_.post([handler = std::move(handler), data = std::move(data), complete, error] {
        platform::Received received;
        if (!data.empty())
            received.data = std::span<const std::uint8_t>(data);
        received.isComplete = complete;
        received.error = error;
        handler(received);
    });
}

std::vector<SentFrame> FakeConnection::sentFrames() const {
    std::vector<SentFrame> frames;
    for (const auto& message : sent_) {
        bridge::FrameReader reader;
        reader.append(message);
        const auto frame = reader.next();
        if (!frame || reader.pending() != 0) {
            ADD_FAILURE() << "each send carries exactly one whole frame";
            continue;
        }
        frames.push_back({frame->type, {frame->payload.begin(), frame->payload.end()}});
    }
    return frames;
}

platform::Result<std::shared_ptr<platform::Listener>> FakeNetwork::makeListener(
    const platform::ServiceAdvert& service) {
    adverts.push_back(service);
    if (failCreation)
        return platform::Fail{"network"};
    auto listener = std::make_shared<FakeListener>();
    listeners.push_back(listener);
    return std::shared_ptr<platform::Listener>(listener);
}

}  // namespace testing_support
