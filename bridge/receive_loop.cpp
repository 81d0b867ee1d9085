#include "bridge/bridge.hpp"
#include "bridge/utf8.hpp"

namespace bridge {

// One read outstanding per connection; each frame is handled before the next header is read,
// so frames are handled strictly in arrival order.
void Bridge::receive(std::shared_ptr<platform::Connection> connection) {
    std::weak_ptr<Bridge> weak = weak_from_this();
    connection->receive(Frame::headerSize, [weak, connection](const platform::Received& header) {
        auto self = weak.lock();
        if (!self || !header.data || header.data->size() != Frame::headerSize || header.error) {
            connection->cancel();
            return;
        }
        const auto& bytes = *header.data;
        const std::uint8_t type = bytes[0];
        const std::size_t length = std::size_t{bytes[1]} << 8 | bytes[2];
        const bool headerComplete = header.isComplete;

        if (length == 0) {
            self->handleFrame(type, {}, connection);
            if (headerComplete) {
                connection->cancel();
            } else {
                self->receive(connection);
            }
            return;
        }
        connection->receive(length, [weak, connection, type, length,
                                     headerComplete](const platform::Received& payload) {
            auto bridge = weak.lock();
            if (!bridge || !payload.data || payload.data->size() != length || payload.error) {
                connection->cancel();
                return;
            }
            bridge->handleFrame(type, *payload.data, connection);
            if (headerComplete || payload.isComplete) {
                connection->cancel();
            } else {
                bridge->receive(connection);
            }
        });
    });
}

void Bridge::handleFrame(std::uint8_t type, std::span<const std::uint8_t> payload,
                         const std::shared_ptr<platform::Connection>& connection) {
    switch (static_cast<FrameType>(type)) {
        case FrameType::midi:
            if (!payload.empty())
                toProTools(payload, connection);
            break;
        case FrameType::hello: {
            // A replaced tablet may still be sending until it is closed; its name is not the
            // connected tablet's.
            if (connection != current_)
                break;
            std::string name = decodeUtf8Lossy(payload);
            peerLog_.line("iPad connected: ", name);
            setIpadName(std::move(name));
            notify();
            break;
        }
        case FrameType::command:
            command(decodeUtf8Lossy(payload), connection);
            break;
        default:
            // Types we never expect from a tablet: payload read and dropped.
            break;
    }
}

}  // namespace bridge
