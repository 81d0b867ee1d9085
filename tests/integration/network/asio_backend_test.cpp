#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <avahi-common/error.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <atomic>
#include <deque>
#include <filesystem>
#include <future>
#include <system_error>
#include <thread>

#include "event_recorder.hpp"
#include "platform/linux/avahi/avahi_error.hpp"
#include "platform/linux/net/asio_connection.hpp"
#include "platform/linux/net/asio_listener.hpp"
#include "platform/linux/queues/asio_queue.hpp"
#include "support/scripted_advertiser.hpp"
#include "tablet_socket.hpp"

namespace {

using namespace std::chrono_literals;
using integration::EventRecorder;
using integration::frameBytes;
using integration::ReceivedFrame;
using integration::runOn;
using integration::TabletSocket;
using platform::Connection;
using platform::ConnectionState;
using platform::ListenerState;
using platform::linux_backend::AsioConnection;
using platform::linux_backend::AsioListener;
using platform::linux_backend::AsioQueue;
using platform::linux_backend::ConnectionLimits;

using Bytes = std::vector<std::uint8_t>;

struct Read {
    std::optional<Bytes> data;
    bool complete = false;
    std::error_code error;
};

// The port of an IPv4 or IPv6 socket address, or 0.
std::uint16_t portOf(const sockaddr_storage& address) {
    if (address.ss_family == AF_INET)
        return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
    if (address.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
    return 0;
}

// Whether the accepted end of the tablet's connection has no-delay on: the socket of this process
// whose peer is the tablet's port (the dual-stack listener sees an IPv4 tablet as an IPv6
// address, so only the port is compared). Nothing when there is no such socket.
std::optional<bool> acceptedNoDelay(const TabletSocket& tablet) {
    sockaddr_storage tabletAddress{};
    socklen_t length = sizeof tabletAddress;
    if (::getsockname(tablet.fd(), reinterpret_cast<sockaddr*>(&tabletAddress), &length) != 0)
        return std::nullopt;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        const int fd = std::stoi(entry.path().filename().string());
        sockaddr_storage peer{};
        socklen_t peerLength = sizeof peer;
        if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0 ||
            portOf(peer) != portOf(tabletAddress))
            continue;
        int on = 0;
        socklen_t onLength = sizeof on;
        if (::getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, &onLength) != 0)
            return std::nullopt;
        return on != 0;
    }
    return std::nullopt;
}

// A listener's or a connection's state as the recorded events name it.
template <class State>
const char* stateName(State state) {
    switch (state) {
        case State::ready:
            return "ready";
        case State::failed:
            return "failed";
        case State::cancelled:
            return "cancelled";
    }
    return "unknown";
}

// A listener on a real network queue with a scripted advertiser, and the connections it accepts.
class AsioBackendTest : public ::testing::Test {
  protected:
    ~AsioBackendTest() override { queue.stop(); }

    std::shared_ptr<AsioListener> startListener(ConnectionLimits limits = {}) {
        auto listener = std::make_shared<AsioListener>(
            queue.context(), advertiser, platform::ServiceAdvert{"Test Mac", "_qxvelmora._tcp"},
            limits);
        listener->setStateHandler([this](ListenerState state, const std::error_code& error) {
            std::string event = std::string("listener ") + stateName(state);
            events.add(error ? event + ": " + error.message() : event);
        });
        listener->setNewConnectionHandler([this](std::shared_ptr<Connection> connection) {
            connection->setStateHandler(
                [this](ConnectionState state, const std::error_code& error) {
                    std::string event = std::string("connection ") + stateName(state);
                    events.add(error ? event + ": " + error.message() : event);
                });
            connection->start();
            {
                std::lock_guard lock(mutex);
                accepted.push_back(std::move(connection));
            }
            events.add("accepted");
        });
        listener->start();
        return listener;
    }

    std::uint16_t readyPort() {
        EXPECT_TRUE(events.waitFor("listener ready"));
        return advertisedPort();
    }

    // The port the newest listener advertised, as a tablet learns it.
    std::uint16_t advertisedPort() const {
        const auto advertised = advertiser.advertised();
        return advertised.empty() ? 0 : advertised.back().port;
    }

    std::shared_ptr<AsioConnection> nextAccepted() {
        EXPECT_TRUE(events.waitFor("accepted", ++acceptedSoFar));
        std::lock_guard lock(mutex);
        auto connection = std::dynamic_pointer_cast<AsioConnection>(accepted.front());
        accepted.pop_front();
        return connection;
    }

    // One read of exactly `count` bytes on the queue, awaited here.
    Read read(const std::shared_ptr<AsioConnection>& connection, std::size_t count) {
        auto promise = std::make_shared<std::promise<Read>>();
        auto future = promise->get_future();
        queue.post([connection, count, promise] {
            connection->receive(count, count, [promise](const platform::Received& received) {
                Read read;
                if (received.data)
                    read.data = Bytes(received.data->begin(), received.data->end());
                read.complete = received.isComplete;
                read.error = received.error;
                promise->set_value(read);
            });
        });
        EXPECT_EQ(future.wait_for(5s), std::future_status::ready) << "read never completed";
        return future.get();
    }

    // Reads one frame as the agent's receive loop does: header, then payload.
    std::optional<ReceivedFrame> readFrame(const std::shared_ptr<AsioConnection>& connection) {
        Read header = read(connection, 3);
        if (!header.data || header.data->size() != 3)
            return std::nullopt;
        const std::size_t length = std::size_t{(*header.data)[1]} << 8 | (*header.data)[2];
        if (length == 0)
            return ReceivedFrame{(*header.data)[0], {}};
        Read payload = read(connection, length);
        if (!payload.data || payload.data->size() != length)
            return std::nullopt;
        return ReceivedFrame{(*header.data)[0], {payload.data->begin(), payload.data->end()}};
    }

    AsioQueue queue{"qx.velmora.net", AsioQueue::Thread::own};
    testing_support::ScriptedAdvertiser advertiser{queue};
    EventRecorder events;
    std::mutex mutex;
    std::deque<std::shared_ptr<Connection>> accepted;
    int acceptedSoFar = 0;
};

bool hostHasIpv6() {
    const int fd = ::socket(AF_INET6, SOCK_STREAM, 0);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

TEST_F(AsioBackendTest, ReadyOnceAdvertisedOnThePortItListensOn) {
    auto listener = startListener();
    const std::uint16_t port = readyPort();
    ASSERT_NE(port, 0);
    auto advertised = advertiser.advertised();
    ASSERT_EQ(advertised.size(), 1u);
    EXPECT_EQ(advertised[0].service.name, "Test Mac");
    EXPECT_EQ(advertised[0].service.type, "_qxvelmora._tcp");

    auto v4 = TabletSocket::connect(port, "127.0.0.1");
    ASSERT_TRUE(v4) << "IPv4 tablets reach the listener on the advertised port";
    const auto acceptedV4 = nextAccepted();  // kept open while its socket is looked at
    EXPECT_EQ(acceptedNoDelay(*v4), true) << "no-delay on every connection";
    if (hostHasIpv6()) {
        auto v6 = TabletSocket::connect(port, "::1");
        ASSERT_TRUE(v6) << "IPv6 tablets reach the listener";
        const auto acceptedV6 = nextAccepted();
        EXPECT_EQ(acceptedNoDelay(*v6), true);
    }
}

TEST_F(AsioBackendTest, PortIsChosenAfreshAtEachStart) {
    auto first = startListener();
    const std::uint16_t firstPort = readyPort();
    first->cancel();
    ASSERT_TRUE(events.waitFor("listener cancelled"));
    auto second = startListener();
    ASSERT_TRUE(events.waitFor("listener ready", 2));
    const std::uint16_t secondPort = advertisedPort();
    EXPECT_NE(secondPort, 0);
    EXPECT_FALSE(TabletSocket::connect(firstPort)) << "the cancelled listener no longer accepts";
    EXPECT_TRUE(TabletSocket::connect(secondPort));
}

TEST_F(AsioBackendTest, FailedAdvertisementFailsTheListenerWithItsReason) {
    advertiser.failNext(platform::linux_backend::avahiError(AVAHI_ERR_NO_DAEMON));
    auto listener = startListener();
    ASSERT_TRUE(events.waitFor("listener failed: Avahi: Daemon not running"));
    const std::uint16_t port = advertisedPort();
    ASSERT_NE(port, 0);
    EXPECT_FALSE(TabletSocket::connect(port)) << "a failed listener stops listening";
    EXPECT_EQ(advertiser.live(), 0) << "and withdraws its advertisement";
    EXPECT_EQ(events.count("listener ready"), 0);
}

TEST_F(AsioBackendTest, CancelStopsListeningWithdrawsAndReportsCancelledOnce) {
    auto listener = startListener();
    const std::uint16_t port = readyPort();
    listener->cancel();
    listener->cancel();
    ASSERT_TRUE(events.waitFor("listener cancelled"));
    EXPECT_EQ(advertiser.live(), 0);
    EXPECT_FALSE(TabletSocket::connect(port));
    runOn(queue, [] { return 0; });  // a second report would have been made by now
    EXPECT_EQ(events.count("listener cancelled"), 1);
}

TEST_F(AsioBackendTest, ExactReadsGiveTheSameFramesWhateverTheSegmentation) {
    auto listener = startListener();
    auto tablet = TabletSocket::connect(readyPort());
    ASSERT_TRUE(tablet);
    auto connection = nextAccepted();

    Bytes stream;
    for (const auto& [type, payload] : std::vector<std::pair<int, std::string>>{
             {1, "ABC"}, {0, "\x90\x3c\x7f"}, {4, ""}, {3, std::string(3000, 'x')}}) {
        auto bytes = frameBytes(static_cast<std::uint8_t>(type), payload);
        stream.insert(stream.end(), bytes.begin(), bytes.end());
    }
    // First byte by byte, then everything in one segment.
    std::thread trickle([&] {
        for (std::uint8_t byte : stream) {
            tablet->send({byte});
            std::this_thread::sleep_for(100us);
        }
        tablet->send(stream);
    });
    const std::vector<ReceivedFrame> expected{
        {1, "ABC"}, {0, "\x90\x3c\x7f"}, {4, ""}, {3, std::string(3000, 'x')}};
    std::vector<ReceivedFrame> got;
    for (int i = 0; i < 8; ++i) {
        auto frame = readFrame(connection);
        ASSERT_TRUE(frame) << "frame " << i;
        got.push_back(*frame);
    }
    trickle.join();
    EXPECT_EQ(std::vector(got.begin(), got.begin() + 4), expected);
    EXPECT_EQ(std::vector(got.begin() + 4, got.end()), expected);
}

TEST_F(AsioBackendTest, PeerThatFinishesSendingAfterAFrameIsReportedComplete) {
    auto listener = startListener();
    auto tablet = TabletSocket::connect(readyPort());
    ASSERT_TRUE(tablet);
    auto connection = nextAccepted();
    tablet->sendFrame(1, "Half");
    tablet->shutdownSend();

    Read header = read(connection, 3);
    ASSERT_TRUE(header.data);
    EXPECT_EQ(*header.data, (Bytes{1, 0, 4}));
    Read payload = read(connection, 4);
    ASSERT_TRUE(payload.data);
    EXPECT_EQ(*payload.data, (Bytes{'H', 'a', 'l', 'f'}));
    if (!payload.complete) {
        // The end of the stream may come with the next read instead.
        Read end = read(connection, 3);
        EXPECT_FALSE(end.data);
        EXPECT_TRUE(end.complete);
        EXPECT_FALSE(end.error);
    }
}

TEST_F(AsioBackendTest, StreamThatEndsMidHeaderGivesFewerBytes) {
    auto listener = startListener();
    auto tablet = TabletSocket::connect(readyPort());
    ASSERT_TRUE(tablet);
    auto connection = nextAccepted();
    tablet->send({3, 0});
    tablet->shutdownSend();
    Read header = read(connection, 3);
    ASSERT_TRUE(header.data);
    EXPECT_EQ(*header.data, (Bytes{3, 0}));
    EXPECT_TRUE(header.complete);
}

TEST_F(AsioBackendTest, ResetByThePeerFailsTheConnection) {
    auto listener = startListener();
    auto tablet = TabletSocket::connect(readyPort());
    ASSERT_TRUE(tablet);
    auto connection = nextAccepted();
    tablet->send({1, 0});
    tablet->abort();
    Read header = read(connection, 3);
    EXPECT_TRUE(header.error || header.complete) << "the read ends instead of waiting forever";
    if (header.error) {
        EXPECT_EQ(header.error, std::errc::connection_reset);
        EXPECT_TRUE(events.waitFor("connection failed: " + header.error.message()));
    }
}

TEST_F(AsioBackendTest, CancelEndsThePendingReadAndClosesGracefully) {
    auto listener = startListener();
    auto tablet = TabletSocket::connect(readyPort());
    ASSERT_TRUE(tablet);
    auto connection = nextAccepted();
    ASSERT_TRUE(events.waitFor("connection ready"));

    auto promise = std::make_shared<std::promise<Read>>();
    auto future = promise->get_future();
    queue.post([connection, promise] {
        connection->receive(3, 3, [promise](const platform::Received& received) {
            promise->set_value({received.data ? std::optional<Bytes>(Bytes{}) : std::nullopt,
                                received.isComplete, received.error});
        });
        connection->cancel();
        connection->cancel();
    });
    ASSERT_EQ(future.wait_for(5s), std::future_status::ready);
    EXPECT_FALSE(future.get().data);
    EXPECT_TRUE(events.waitFor("connection cancelled"));
    EXPECT_TRUE(tablet->waitClosed());
    EXPECT_FALSE(tablet->wasReset());
    runOn(queue, [] { return 0; });  // a second report would have been made by now
    EXPECT_EQ(events.count("connection cancelled"), 1);
}

TEST_F(AsioBackendTest, SendsLeaveInOrderAndCompletionsRunAfterwards) {
    auto listener = startListener();
    auto tablet = TabletSocket::connect(readyPort());
    ASSERT_TRUE(tablet);
    auto connection = nextAccepted();
    queue.post([this, connection] {
        for (int i = 0; i < 200; ++i) {
            connection->send(frameBytes(4, "line " + std::to_string(i)),
                             i == 199 ? std::function<void()>([this] { events.add("sent"); })
                                      : std::function<void()>());
        }
    });
    for (int i = 0; i < 200; ++i) {
        auto frame = tablet->readFrame();
        ASSERT_TRUE(frame) << i;
        EXPECT_EQ(*frame, (ReceivedFrame{4, "line " + std::to_string(i)}));
    }
    EXPECT_TRUE(events.waitFor("sent"));

    // After cancel a send is dropped, but its completion still runs.
    queue.post([this, connection] {
        connection->cancel();
        connection->send(frameBytes(4, "late"), [this] { events.add("late processed"); });
    });
    EXPECT_TRUE(events.waitFor("late processed"));
    EXPECT_TRUE(tablet->waitClosed());
    EXPECT_TRUE(tablet->framesSeenWhileWaiting().empty());
}

TEST_F(AsioBackendTest, LastFrameReachesAPeerThatIsStillSendingWhenWeClose) {
    auto listener = startListener();
    auto tablet = TabletSocket::connect(readyPort());
    ASSERT_TRUE(tablet);
    auto connection = nextAccepted();
    std::atomic<bool> stop{false};
    std::thread flood([&] {
        const Bytes chunk = frameBytes(0, std::string(1000, '\x90'));
        while (!stop && tablet->send(chunk)) {
        }
    });
    std::this_thread::sleep_for(50ms);
    queue.post([connection] {
        connection->send(frameBytes(2, "Studio Mac"), [connection] { connection->cancel(); });
    });
    auto frame = tablet->readFrame();
    const bool closed = tablet->waitClosed();
    stop = true;
    ::shutdown(tablet->fd(), SHUT_RDWR);
    flood.join();
    ASSERT_TRUE(frame) << "the frame was lost";
    EXPECT_EQ(*frame, (ReceivedFrame{2, "Studio Mac"}));
    EXPECT_TRUE(closed);
    EXPECT_FALSE(tablet->wasReset());
}

TEST_F(AsioBackendTest, PeerThatStopsReadingFailsTheConnectionOnceTheQueueIsFull) {
    ConnectionLimits limits;
    limits.maxQueuedBytes = 256 * 1024;
    auto listener = startListener(limits);
    auto tablet = TabletSocket::connect(readyPort());
    ASSERT_TRUE(tablet);
    auto connection = nextAccepted();
    queue.post([connection] {
        for (int i = 0; i < 1000; ++i)
            connection->send(frameBytes(0, std::string(60000, '\x90')));
    });
    EXPECT_TRUE(events.waitFor("connection failed: " +
                               std::make_error_code(std::errc::no_buffer_space).message()));
}

TEST_F(AsioBackendTest, WriteThatMakesNoProgressFailsTheConnection) {
    ConnectionLimits limits;
    limits.maxQueuedBytes = 256 * 1024 * 1024;
    limits.sendStall = 300ms;
    auto listener = startListener(limits);
    auto tablet = TabletSocket::connect(readyPort());
    ASSERT_TRUE(tablet);
    auto connection = nextAccepted();
    queue.post([connection] {
        for (int i = 0; i < 1000; ++i)
            connection->send(frameBytes(0, std::string(60000, '\x90')));
    });
    EXPECT_TRUE(events.waitFor("connection failed: " +
                               std::make_error_code(std::errc::timed_out).message()));
}

}  // namespace
