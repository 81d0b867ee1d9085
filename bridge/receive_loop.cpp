#include "bridge/frame_reader.hpp"
#include "bridge/tablet_link.hpp"
#include "bridge/tablet_name.hpp"
#include "bridge/utf8.hpp"

namespace bridge {
namespace {

// One read hands over whatever has arrived, up to a little more than the largest frame.
constexpr std::size_t maxRead = Frame::headerSize + Frame::maxPayload;

}  // namespace

// One read outstanding per connection. Each read hands over whatever bytes have arrived; the
// frames they complete are handled one after the other, in arrival order, before the next read.
void TabletLink::receive(std::shared_ptr<platform::Connection> connection,
                         std::shared_ptr<FrameReader> reader) {
    // The connection keeps this handler until it is called, so the handler holds the connection
    // weakly: the two would otherwise keep each other alive past the end of the program.
    connection->receive(1, maxRead,
                        [this, owner = owner_.weak(), weakConnection = std::weak_ptr(connection),
                         reader](const platform::Received& read) {
                            // The Bridge is held while its tablet's frames are handled.
                            const auto keep = owner.lock();
                            if (const auto reading = weakConnection.lock())
                                received(read, reading, reader, keep != nullptr);
                        });
}

void TabletLink::received(const platform::Received& read,
                          const std::shared_ptr<platform::Connection>& connection,
                          const std::shared_ptr<FrameReader>& reader, bool bridgeAlive) {
    if (!bridgeAlive || !read.data || read.error) {
        // Gone, failed or ended without data: bytes of a frame left unfinished are dropped.
        connection->cancel();
        return;
    }
    reader->append(*read.data);
    while (auto frame = reader->next())
        handleFrame(frame->type, frame->payload, connection);
    if (read.isComplete) {
        // The peer has finished: what it sent whole is handled, a frame cut short is not.
        connection->cancel();
        return;
    }
    receive(connection, reader);
}

void TabletLink::handleFrame(std::uint8_t type, std::span<const std::uint8_t> payload,
                             const std::shared_ptr<platform::Connection>& connection) {
    switch (static_cast<FrameType>(type)) {
        case FrameType::midi:
            // Nor does a replaced tablet's MIDI reach the DAW: what it left waiting was dropped
            // for the new one, whose messages must not queue behind more of it.
            if (!payload.empty() && connection == current_)
                handlers_.midi(payload, connection);
            break;
        case FrameType::hello: {
            // A replaced tablet may still be sending until it is closed; its name is not the
            // connected tablet's.
            if (connection != current_)
                break;
            std::string name = tabletName(payload);
            peerLog_.line("iPad connected: ", name);
            state_.setIpadName(std::move(name));
            state_.notify();
            break;
        }
        case FrameType::command:
            handlers_.command(decodeUtf8Lossy(payload), connection);
            break;
        default:
            // Types we never expect from a tablet: payload read and dropped.
            break;
    }
}

}  // namespace bridge
