#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "bridge/frame.hpp"
#include "bridge/owner.hpp"
#include "bridge/peer_text_log.hpp"
#include "bridge/visible_state.hpp"
#include "platform/connection.hpp"
#include "platform/identity.hpp"
#include "platform/listener.hpp"
#include "platform/log.hpp"
#include "platform/queue.hpp"

namespace bridge {

class FrameReader;

// What the tablet link hands on: the frames that are not its own, each new tablet, and the end
// of the last one. Every handler runs on the network queue.
struct TabletHandlers {
    std::function<void(std::span<const std::uint8_t> bytes,
                       const std::shared_ptr<platform::Connection>& from)>
        midi;
    std::function<void(const std::string& text, const std::shared_ptr<platform::Connection>& from)>
        command;
    std::function<void()> connected;
    std::function<void()> disconnected;  // no tablet is connected any more
};

// The listener and the one tablet connection: accepting (the newest tablet wins), the receive
// loop, and the frames sent to the tablet. Network queue only, apart from the first listen()
// at launch.
class TabletLink {
  public:
    // A listener that failed is made again after this long, on whatever port the system gives
    // it then, and advertised there.
    static constexpr std::chrono::milliseconds listenerRetryDelay{2000};

    TabletLink(const platform::Identity& identity, platform::Queue& queue,
               platform::Network& network, platform::Log& log, VisibleStateStore& state,
               const Owner& owner, TabletHandlers handlers);
    TabletLink(const TabletLink&) = delete;
    TabletLink& operator=(const TabletLink&) = delete;

    void listen();
    // Stops listening for good: a copy of the program takes over the name.
    void release();

    bool hasTablet() const { return current_ != nullptr; }
    // Sends one frame to the tablet that is current now, if any.
    void sendToTablet(FrameType type, std::span<const std::uint8_t> payload);
    // Sends one frame on this connection, current or not; one that has ended drops it.
    void sendTo(platform::Connection& connection, FrameType type,
                std::span<const std::uint8_t> payload) {
        send(connection, type, payload);
    }

  private:
    void listenerStateChanged(platform::ListenerState state, const std::error_code& error);
    void accept(std::shared_ptr<platform::Connection> connection);
    void connectionStateChanged(const std::shared_ptr<platform::Connection>& connection,
                                platform::ConnectionState state);
    void send(platform::Connection& connection, FrameType type,
              std::span<const std::uint8_t> payload, std::function<void()> completion = {});

    void receive(std::shared_ptr<platform::Connection> connection,
                 std::shared_ptr<FrameReader> reader);
    void received(const platform::Received& read,
                  const std::shared_ptr<platform::Connection>& connection,
                  const std::shared_ptr<FrameReader>& reader, bool bridgeAlive);
    void handleFrame(std::uint8_t type, std::span<const std::uint8_t> payload,
                     const std::shared_ptr<platform::Connection>& connection);

    const platform::Identity& identity_;
    platform::Queue& queue_;
    platform::Network& network_;
    VisibleStateStore& state_;
    const Owner& owner_;
    const TabletHandlers handlers_;
    PeerTextLog peerLog_;

    std::shared_ptr<platform::Listener> listener_;
    bool released_ = false;  // no listener is made after release()
    std::shared_ptr<platform::Connection> current_;
};

}  // namespace bridge
