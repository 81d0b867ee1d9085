#pragma once

#include <functional>
#include <memory>
#include <string>
#include <system_error>

#include "platform/connection.hpp"
#include "platform/result.hpp"

namespace platform {

// A backend passes on nothing while the listener is set up or waits for the network: the menu
// shows no listener until it is ready, and a listener that was ready still counts as listening.
enum class ListenerState { ready, failed, cancelled };

// The DNS-SD service a listener advertises: `name` of `type` in the local domain, no TXT record.
struct ServiceAdvert {
    std::string name;
    std::string type;
};

// A TCP listener on a port the system chooses, advertised by DNS-SD. Every callback runs on the
// network queue. A failed state comes with the error that caused it, whose message is what a
// person is shown.
class Listener {
  public:
    using StateHandler = std::function<void(ListenerState, const std::error_code& error)>;
    using ConnectionHandler = std::function<void(std::shared_ptr<Connection>)>;

    Listener() = default;
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;
    virtual ~Listener() = default;

    virtual void setStateHandler(StateHandler handler) = 0;
    // New connections arrive not yet started.
    virtual void setNewConnectionHandler(ConnectionHandler handler) = 0;
    virtual void start() = 0;
    // Stops listening and withdraws the advertisement.
    virtual void cancel() = 0;
};

// Makes listeners with TCP no-delay on every connection, bound to the network queue.
class Network {
  public:
    Network() = default;
    Network(const Network&) = delete;
    Network& operator=(const Network&) = delete;
    virtual ~Network() = default;

    [[nodiscard]] virtual Result<std::shared_ptr<Listener>> makeListener(
        const ServiceAdvert& service) = 0;
};

}  // namespace platform
