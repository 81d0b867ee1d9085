#include "bridge/bridge.hpp"
#include "bridge/frame_reader.hpp"
#include "bridge/utf8.hpp"

namespace bridge {
namespace {

// One read hands over whatever has arrived, up to a little more than the largest frame.
constexpr std::size_t maxRead = Frame::headerSize + Frame::maxPayload;

}  // namespace

// One read outstanding per connection. Each read hands over whatever bytes have arrived; the
// frames they complete are handled one after the other, in arrival order, before the next read.
void Bridge::receive(std::shared_ptr<platform::Connection> connection) {
    receive(std::move(connection), std::make_shared<FrameReader>());
}

void Bridge::receive(std::shared_ptr<platform::Connection> connection,
                     std::shared_ptr<FrameReader> reader) {
    std::weak_ptr<Bridge> weak = weak_from_this();
    connection->receive(1, maxRead, [weak, connection, reader](const platform::Received& read) {
        auto self = weak.lock();
        if (!self || !read.data || read.error) {
            // Gone, failed or ended without data: bytes of a frame left unfinished are dropped.
            connection->cancel();
            return;
        }
        reader->append(*read.data);
        while (auto frame = reader->next())
            self->handleFrame(frame->type, frame->payload, connection);
        if (read.isComplete) {
            // The peer has finished: what it sent whole is handled, a frame cut short is not.
            connection->cancel();
            return;
        }
        self->receive(connection, reader);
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
