// The sending side of the Asio connection over a local socket pair, driven on this thread: what
// is written at once and what waits keeps its order, and the watch over slow writes leaves an
// idle connection alone.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <asio/ip/tcp.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/linux/net/asio_connection.hpp"
#include "platform/linux/queues/asio_queue.hpp"

namespace {

using namespace std::chrono_literals;
using platform::linux_backend::AsioConnection;
using platform::linux_backend::AsioQueue;
using platform::linux_backend::ConnectionLimits;
using Bytes = std::vector<std::uint8_t>;

class AsioConnectionSendTest : public ::testing::Test {
  protected:
    // Connects with the given stall limit; the slow sanitizer builds need a generous one where
    // a test does not wait for it on purpose.
    void open(std::chrono::milliseconds sendStall = 20s) {
        int fds[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        peer_ = fds[1];
        asio::ip::tcp::socket socket(queue.context());
        std::error_code error;
        socket.assign(asio::ip::tcp::v6(), fds[0], error);
        ASSERT_FALSE(error);
        ConnectionLimits limits;
        limits.sendStall = sendStall;
        connection = std::make_shared<AsioConnection>(std::move(socket), limits);
        connection->setStateHandler([this](platform::ConnectionState state,
                                           const std::error_code&) { states.push_back(state); });
        connection->start();
    }

    void TearDown() override {
        if (!connection)
            return;
        connection->cancel();
        settle();
        ::close(peer_);
        settle();
    }

    void settle() {
        while (queue.context().poll() > 0) {
        }
    }

    // Reads what the peer has until `count` bytes came, letting the connection write meanwhile.
    Bytes peerReads(std::size_t count) {
        Bytes got;
        std::uint8_t buffer[65536];
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (got.size() < count && std::chrono::steady_clock::now() < deadline) {
            settle();
            const auto n = ::recv(peer_, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n > 0)
                got.insert(got.end(), buffer, buffer + n);
        }
        return got;
    }

    bool failed() const {
        for (const auto state : states) {
            if (state == platform::ConnectionState::failed)
                return true;
        }
        return false;
    }

    AsioQueue queue{"qx.velmora.net", AsioQueue::Thread::caller};
    std::shared_ptr<AsioConnection> connection;
    std::vector<platform::ConnectionState> states;
    int peer_ = -1;
};

Bytes numbered(std::size_t size, std::uint8_t seed) {
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<std::uint8_t>(seed + i * 13);
    return bytes;
}

TEST_F(AsioConnectionSendTest, MessagesLeaveInOrderWhetherWrittenAtOnceOrQueued) {
    open();
    // Larger than the socket takes at once, so part of it waits and what follows queues behind.
    std::vector<Bytes> messages{numbered(4 * 1024 * 1024, 1)};
    for (std::uint8_t i = 0; i < 100; ++i)
        messages.push_back(numbered(1 + i, i));
    Bytes expected;
    int completions = 0;
    for (auto& message : messages) {
        expected.insert(expected.end(), message.begin(), message.end());
        connection->send(message, [&completions] { ++completions; });
    }
    EXPECT_EQ(peerReads(expected.size()), expected);
    settle();
    EXPECT_EQ(completions, static_cast<int>(messages.size()));
    EXPECT_FALSE(failed());
}

// Small messages that wait behind a large one share buffers while they wait; what leaves is the
// same bytes in the same order, and each completion still runs once.
TEST_F(AsioConnectionSendTest, SmallMessagesQueuedTogetherLeaveWholeAndInOrder) {
    open();
    Bytes expected = numbered(4 * 1024 * 1024, 7);
    connection->send(expected);
    int completions = 0;
    for (std::size_t i = 0; i < 20000; ++i) {
        const Bytes frame{4, 0, 2, static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i >> 8)};
        expected.insert(expected.end(), frame.begin(), frame.end());
        if (i % 1000 == 0)
            connection->send(frame, [&completions] { ++completions; });
        else
            connection->send(frame);
    }
    EXPECT_EQ(peerReads(expected.size()), expected);
    settle();
    EXPECT_EQ(completions, 20);
    EXPECT_FALSE(failed());
}

TEST_F(AsioConnectionSendTest, SmallMessagesAreWrittenWithoutWaitingForTheQueue) {
    open();
    const Bytes frame{0, 0, 3, 0x90, 0x40, 0x7F};
    connection->send(frame);
    // Nothing has run on the queue yet, and the bytes are already there.
    std::uint8_t buffer[16];
    EXPECT_EQ(::recv(peer_, buffer, sizeof buffer, MSG_DONTWAIT), 6);
}

TEST_F(AsioConnectionSendTest, IdleConnectionOutlivesTheStallLimitAfterASlowWrite) {
    open(300ms);
    // A write that has to wait for the peer (more than the socket takes at once), which then
    // reads it all at once.
    const Bytes large = numbered(1024 * 1024, 7);
    connection->send(large);
    ASSERT_EQ(peerReads(large.size()).size(), large.size());
    // Idle for longer than the stall limit: nothing is being written, so nothing fails.
    queue.context().run_for(700ms);
    queue.context().restart();
    EXPECT_FALSE(failed());
    const Bytes later = numbered(100, 9);
    connection->send(later);
    EXPECT_EQ(peerReads(later.size()), later);
    EXPECT_FALSE(failed());
}

TEST_F(AsioConnectionSendTest, WriteThePeerNeverTakesFailsAfterTheStallLimit) {
    open(200ms);
    connection->send(numbered(4 * 1024 * 1024, 3));
    queue.context().run_for(600ms);
    queue.context().restart();
    EXPECT_TRUE(failed());
}

TEST_F(AsioConnectionSendTest, ASlowPeerThatKeepsReadingIsNotDroppedHoweverLongTheWrite) {
    // Many messages, gathered into writes that each take the slow peer far longer than the
    // stall limit; the peer reads a little at a time and never stops for long. Made before the
    // connection, so that the peer starts reading as soon as the first is sent.
    std::vector<Bytes> messages;
    Bytes expected;
    for (std::uint8_t i = 0; i < 64; ++i) {
        messages.push_back(numbered(48 * 1024, i));
        expected.insert(expected.end(), messages.back().begin(), messages.back().end());
    }
    open(500ms);
    for (auto& message : messages)
        connection->send(std::move(message));
    Bytes got;
    std::uint8_t buffer[16 * 1024];
    const auto start = std::chrono::steady_clock::now();
    while (got.size() < expected.size() && !failed() &&
           std::chrono::steady_clock::now() - start < 60s) {
        queue.context().run_for(10ms);
        queue.context().restart();
        const auto n = ::recv(peer_, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0)
            got.insert(got.end(), buffer, buffer + n);
    }
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_GT(took, 2 * 500ms) << "the writes must outlast the stall limit to show anything";
    EXPECT_FALSE(failed());
    EXPECT_EQ(got, expected);
}

}  // namespace
