#pragma once

#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/connection.hpp"
#include "platform/linux/net/tcp_liveness.hpp"

namespace platform::linux_backend {

// Limits that keep a peer which stops reading from holding memory and a descriptor forever.
struct ConnectionLimits {
    // Bytes waiting to be sent beyond which the connection fails (no buffer space).
    std::size_t maxQueuedBytes = 8 * 1024 * 1024;
    // A write that moves no bytes for this long fails the connection (timed out).
    std::chrono::milliseconds sendStall{20000};
    // After cancel, how long unread bytes from the peer are drained before the socket closes,
    // so that our last frames are not lost to a reset.
    std::chrono::milliseconds closeLinger{2000};
    // How soon a peer that vanished from the network is given up; tests shorten it.
    LivenessTimers liveness;
};

// A connected TCP socket on the network queue. Reads are served from a buffer that each system
// call fills with whatever has arrived. Every method is called on the
// network queue's thread, and every callback runs there.
class AsioConnection final : public Connection,
                             public std::enable_shared_from_this<AsioConnection> {
  public:
    explicit AsioConnection(asio::ip::tcp::socket socket, ConnectionLimits limits = {});
    ~AsioConnection() override;

    void setStateHandler(StateHandler handler) override { stateHandler_ = std::move(handler); }
    void start() override;
    void receive(std::size_t minimum, std::size_t maximum, ReceiveHandler handler) override;
    void send(std::vector<std::uint8_t> message, std::function<void()> completion = {}) override;
    void cancel() override;

  private:
    enum class Phase { setup, ready, failed, cancelled };
    struct Outgoing {
        std::vector<std::uint8_t> bytes;
        std::function<void()> completion;
    };

    void serve();
    void readMore();
    void writeQueued();
    void watchStall(std::chrono::steady_clock::time_point deadline);
    void fail(std::error_code error);
    void dropQueuedSends();
    void report(ConnectionState state, std::error_code error = {});
    void lingerThenClose();
    void drain(std::shared_ptr<std::array<std::uint8_t, 2048>> scratch);
    std::size_t buffered() const { return end_ - begin_; }
    bool closed() const { return phase_ == Phase::failed || phase_ == Phase::cancelled; }

    asio::ip::tcp::socket socket_;
    ConnectionLimits limits_;
    Phase phase_ = Phase::setup;
    StateHandler stateHandler_;

    // Receiving: bytes [begin_, end_) of buffer_ have arrived and are not yet handed out.
    std::vector<std::uint8_t> buffer_;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
    ReceiveHandler pendingHandler_;
    std::size_t pendingMinimum_ = 0;
    std::size_t pendingMaximum_ = 0;
    bool servePosted_ = false;
    bool serving_ = false;  // inside serve(), handing out reads
    bool reading_ = false;
    bool peerFinished_ = false;
    std::error_code readError_;

    // Sending: one gathered write in flight, the rest queued behind it in order.
    std::deque<Outgoing> queue_;
    std::size_t inFlight_ = 0;  // messages at the front of queue_ being written
    std::size_t queuedBytes_ = 0;
    // Fails a write that moved no bytes for limits_.sendStall; after cancel, the linger.
    asio::steady_timer stallTimer_;
    // When the write in flight started or last moved bytes.
    std::chrono::steady_clock::time_point lastProgress_;
    bool stallWatched_ = false;
};

}  // namespace platform::linux_backend
