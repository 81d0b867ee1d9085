#include <chrono>

#include "bridge/frame_reader.hpp"
#include "bridge/tablet_link.hpp"

namespace bridge {

TabletLink::TabletLink(const platform::Identity& identity, platform::Queue& queue,
                       platform::Network& network, platform::Log& log, VisibleStateStore& state,
                       const Owner& owner, TabletHandlers handlers)
    : identity_(identity),
      queue_(queue),
      network_(network),
      state_(state),
      owner_(owner),
      handlers_(std::move(handlers)),
      peerLog_(log, queue) {}

void TabletLink::listen() {
    if (released_)
        return;  // a copy of the program has taken over the name
    auto made = network_.makeListener({identity_.macName, identity_.serviceType});
    if (!made) {
        // No retry: without a listener there is nothing whose state could bring one back.
        state_.setLastError("Network unavailable");
        state_.notify();
        return;
    }
    std::shared_ptr<platform::Listener> listener = std::move(made).value();
    listener->setStateHandler(
        [this, owner = owner_.weak()](platform::ListenerState state, const std::error_code& error) {
            if (const auto keep = owner.lock())
                listenerStateChanged(state, error);
        });
    listener->setNewConnectionHandler(
        [this, owner = owner_.weak()](std::shared_ptr<platform::Connection> connection) {
            // With the Bridge gone the connection is left alone and never started.
            if (const auto keep = owner.lock())
                accept(std::move(connection));
        });
    if (listener_)
        listener_->cancel();
    listener_ = listener;
    listener->start();
}

void TabletLink::release() {
    released_ = true;
    if (listener_) {
        listener_->cancel();
        listener_.reset();
    }
}

void TabletLink::listenerStateChanged(platform::ListenerState state, const std::error_code& error) {
    switch (state) {
        case platform::ListenerState::ready:
            state_.setListening(true, std::nullopt);
            break;
        case platform::ListenerState::failed:
            // The menu shows the error as the platform words it.
            state_.setListening(false, error.message());
            // The retry holds the Bridge weakly, as every platform callback does.
            queue_.postAfter(listenerRetryDelay, [this, owner = owner_.weak()] {
                if (const auto keep = owner.lock())
                    listen();
            });
            break;
        default:
            break;
    }
    state_.notify();
}

void TabletLink::accept(std::shared_ptr<platform::Connection> connection) {
    std::weak_ptr<platform::Connection> weakConnection = connection;
    connection->setStateHandler([this, owner = owner_.weak(), weakConnection](
                                    platform::ConnectionState state, const std::error_code&) {
        const auto keep = owner.lock();
        auto strongConnection = weakConnection.lock();
        if (keep && strongConnection)
            connectionStateChanged(strongConnection, state);
    });
    connection->start();

    if (current_) {
        // The completion keeps the previous connection alive until its last frame is out.
        auto previous = current_;
        send(*previous, FrameType::replaced, Frame::textBytes(identity_.macName),
             [previous] { previous->cancel(); });
    }
    current_ = connection;
    state_.setIpadName("iPad");
    state_.notify();
    send(*connection, FrameType::hello, Frame::textBytes(identity_.macName));
    receive(connection, std::make_shared<FrameReader>());
    handlers_.connected();
}

void TabletLink::connectionStateChanged(const std::shared_ptr<platform::Connection>& connection,
                                        platform::ConnectionState state) {
    const bool ended =
        state == platform::ConnectionState::failed || state == platform::ConnectionState::cancelled;
    if (!ended || connection != current_)
        return;
    current_.reset();
    state_.setIpadName(std::nullopt);
    state_.notify();
    handlers_.disconnected();
}

void TabletLink::sendToTablet(FrameType type, std::span<const std::uint8_t> payload) {
    if (current_)
        send(*current_, type, payload);
}

void TabletLink::send(platform::Connection& connection, FrameType type,
                      std::span<const std::uint8_t> payload, std::function<void()> completion) {
    auto frame = Frame::make(static_cast<std::uint8_t>(type), payload);
    if (!frame) {
        // Nothing we send comes near the limit; never put a lying length on the wire.
        if (completion)
            completion();
        return;
    }
    connection.send(std::move(*frame), std::move(completion));
}

}  // namespace bridge
