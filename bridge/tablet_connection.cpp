#include "bridge/bridge.hpp"

#include <chrono>

namespace bridge {
namespace {

constexpr auto listenerRetryDelay = std::chrono::milliseconds(2000);

}  // namespace

void Bridge::listen() {
    if (released_)
        return;  // a copy of the program has taken over the name
    auto made = services_.network.makeListener({identity_.macName, identity_.serviceType});
    if (!made) {
        // No retry: without a listener there is nothing whose state could bring one back.
        setLastError("Network unavailable");
        notify();
        return;
    }
    std::shared_ptr<platform::Listener> listener = std::move(made).value();
    std::weak_ptr<Bridge> weak = weak_from_this();
    listener->setStateHandler([weak](platform::ListenerState state, const std::string& error) {
        if (auto self = weak.lock())
            self->listenerStateChanged(state, error);
    });
    listener->setNewConnectionHandler([weak](std::shared_ptr<platform::Connection> connection) {
        // With the Bridge gone the connection is left alone and never started.
        if (auto self = weak.lock())
            self->accept(std::move(connection));
    });
    if (listener_)
        listener_->cancel();
    listener_ = listener;
    listener->start();
}

void Bridge::listenerStateChanged(platform::ListenerState state, const std::string& error) {
    switch (state) {
        case platform::ListenerState::ready:
            setListening(true, std::nullopt);
            break;
        case platform::ListenerState::failed:
            setListening(false, error);
            services_.queue.postAfter(listenerRetryDelay,
                                      [self = shared_from_this()] { self->listen(); });
            break;
        default:
            break;
    }
    notify();
}

void Bridge::accept(std::shared_ptr<platform::Connection> connection) {
    std::weak_ptr<Bridge> weakBridge = weak_from_this();
    std::weak_ptr<platform::Connection> weakConnection = connection;
    connection->setStateHandler(
        [weakBridge, weakConnection](platform::ConnectionState state, const std::string&) {
            auto self = weakBridge.lock();
            auto strongConnection = weakConnection.lock();
            if (self && strongConnection)
                self->connectionStateChanged(strongConnection, state);
        });
    connection->start();

    if (current_) {
        // The completion keeps the previous connection alive until its last frame is out.
        auto previous = current_;
        send(*previous, static_cast<std::uint8_t>(FrameType::replaced),
             Frame::textBytes(identity_.macName), [previous] { previous->cancel(); });
    }
    current_ = connection;
    setIpadName("iPad");
    notify();
    send(*connection, static_cast<std::uint8_t>(FrameType::hello),
         Frame::textBytes(identity_.macName));
    lastCounterInfo_.clear();
    receive(connection);
    watchCounter();
}

void Bridge::connectionStateChanged(const std::shared_ptr<platform::Connection>& connection,
                                    platform::ConnectionState state) {
    const bool ended =
        state == platform::ConnectionState::failed || state == platform::ConnectionState::cancelled;
    if (!ended || connection != current_)
        return;
    current_.reset();
    setIpadName(std::nullopt);
    notify();
}

}  // namespace bridge
