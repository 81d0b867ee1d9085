#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <system_error>
#include <vector>

namespace platform {

// Only the states the link acts on; a backend passes on nothing while a connection is being set
// up or waits for the network, since a waiting tablet stays the current one.
enum class ConnectionState { ready, failed, cancelled };

// A read's outcome. `data` is absent when nothing arrived, and is valid only during the call.
// `isComplete` says the peer has finished sending after these bytes; `error` is set when the
// connection failed.
struct Received {
    std::optional<std::span<const std::uint8_t>> data;
    bool isComplete = false;
    std::error_code error{};
};

// One TCP connection from a tablet. Every callback runs on the network queue.
class Connection {
  public:
    using StateHandler = std::function<void(ConnectionState, const std::error_code& error)>;
    using ReceiveHandler = std::function<void(const Received&)>;

    Connection() = default;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    virtual ~Connection() = default;

    virtual void setStateHandler(StateHandler handler) = 0;
    virtual void start() = 0;
    // Completes once at least `minimum` bytes (at least one) have arrived, with as many as have
    // arrived up to `maximum`; or with fewer (or none) when the stream ends, fails or is
    // cancelled first. One read at a time: a second is refused as already in progress.
    virtual void receive(std::size_t minimum, std::size_t maximum, ReceiveHandler handler) = 0;
    // Sends one complete message. Messages leave in the order given. The completion, if any,
    // runs once the message was processed, whether or not it could be sent.
    virtual void send(std::vector<std::uint8_t> message, std::function<void()> completion = {}) = 0;
    // Closes the connection; a pending read completes without data.
    virtual void cancel() = 0;
};

}  // namespace platform
