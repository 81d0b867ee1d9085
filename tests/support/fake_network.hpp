#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "platform/listener.hpp"
#include "platform/queue.hpp"

namespace testing_support {

struct SentFrame {
    std::uint8_t type = 0;
    std::vector<std::uint8_t> payload;
    std::string text() const { return {payload.begin(), payload.end()}; }
};

// A tablet connection driven by the test: bytes arrive when the test feeds them, and every
// callback is posted to the queue the connection belongs to.
class FakeConnection final : public platform::Connection,
                             public std::enable_shared_from_this<FakeConnection> {
  public:
    explicit FakeConnection(platform::Queue& queue) : queue_(queue) {}

    void setStateHandler(StateHandler handler) override { stateHandler_ = std::move(handler); }
    void start() override;
    void receive(std::size_t minimum, std::size_t maximum, ReceiveHandler handler) override;
    void send(std::vector<std::uint8_t> message, std::function<void()> completion) override;
    void cancel() override;

    // Test side.
    void feed(std::vector<std::uint8_t> bytes);
    void feedText(const std::string& bytes) { feed({bytes.begin(), bytes.end()}); }
    void finishSending();                                 // the peer half-closes
    void feedAndFinish(std::vector<std::uint8_t> bytes);  // last bytes, then the half-close
    void failRead(std::error_code error);
    void reportState(platform::ConnectionState state, std::error_code error = {});

    bool started() const { return started_; }
    bool cancelled() const { return cancelled_; }
    bool readPending() const { return pendingHandler_ != nullptr; }
    const std::vector<std::vector<std::uint8_t>>& sentMessages() const { return sent_; }
    // The sent messages split into frames (a message that is no whole frame fails the test).
    std::vector<SentFrame> sentFrames() const;
    int completionsRun() const { return completionsRun_; }

  private:
    void tryCompleteRead();

    platform::Queue& queue_;
    StateHandler stateHandler_;
    ReceiveHandler pendingHandler_;
    std::size_t pendingMinimum_ = 0;
    std::size_t pendingMaximum_ = 0;
    std::deque<std::uint8_t> buffer_;
    bool finished_ = false;
    std::error_code readError_;
    bool started_ = false;
    bool cancelled_ = false;
    std::vector<std::vector<std::uint8_t>> sent_;
    int completionsRun_ = 0;
};

class FakeListener final : public platform::Listener {
  public:
    void setStateHandler(StateHandler handler) override { stateHandler_ = std::move(handler); }
    void setNewConnectionHandler(ConnectionHandler handler) override {
        connectionHandler_ = std::move(handler);
    }
    void start() override { started_ = true; }
    void cancel() override { cancelled_ = true; }

    void reportState(platform::ListenerState state, std::error_code error = {}) {
        stateHandler_(state, error);
    }
    void connect(std::shared_ptr<platform::Connection> connection) {
        connectionHandler_(std::move(connection));
    }
    bool started() const { return started_; }
    bool cancelled() const { return cancelled_; }

  private:
    StateHandler stateHandler_;
    ConnectionHandler connectionHandler_;
    bool started_ = false;
    bool cancelled_ = false;
};

class FakeNetwork final : public platform::Network {
  public:
    platform::Result<std::shared_ptr<platform::Listener>> makeListener(
        const platform::ServiceAdvert& service) override;

    bool failCreation = false;
    std::vector<platform::ServiceAdvert> adverts;
    std::vector<std::shared_ptr<FakeListener>> listeners;
};

}  // namespace testing_support
