// The timers a tablet's connection is given when the listener accepts it, read back from the
// accepted socket itself: a tablet gone from the network is let go after about 12 s, not the
// kernel's two hours.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <thread>

#include "platform/linux/net/asio_listener.hpp"
#include "platform/linux/queues/asio_queue.hpp"
#include "support/scripted_advertiser.hpp"

namespace {

using namespace std::chrono_literals;
using platform::linux_backend::AsioListener;
using platform::linux_backend::AsioQueue;
using platform::linux_backend::ConnectionLimits;

int option(int fd, int level, int name) {
    int value = -1;
    socklen_t size = sizeof value;
    EXPECT_EQ(::getsockopt(fd, level, name, &value, &size), 0);
    return value;
}

// The descriptor of this process whose peer is the client's port: the accepted socket (IPv4,
// or IPv6 with a mapped address, as the listener may be either).
std::optional<int> acceptedFor(int client, in_port_t clientPort) {
    for (int fd = 0; fd < 4096; ++fd) {
        if (fd == client)
            continue;
        sockaddr_storage peer{};
        socklen_t size = sizeof peer;
        if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size) != 0)
            continue;
        if ((peer.ss_family == AF_INET &&
             reinterpret_cast<const sockaddr_in&>(peer).sin_port == clientPort) ||
            (peer.ss_family == AF_INET6 &&
             reinterpret_cast<const sockaddr_in6&>(peer).sin6_port == clientPort))
            return fd;
    }
    return std::nullopt;
}

struct Timers {
    int idle;
    int interval;
    int probes;
    int unacknowledgedMs;
};

// The timers on the socket a listener with `limits` accepts from a client on loopback.
std::optional<Timers> acceptedTimers(const ConnectionLimits& limits) {
    AsioQueue queue{"qx.velmora.net", AsioQueue::Thread::own};
    testing_support::ScriptedAdvertiser advertiser(queue);
    auto listener = std::make_shared<AsioListener>(
        queue.context(), advertiser, platform::ServiceAdvert{"Test Mac", "_qxvelmora._tcp"},
        limits);
    std::promise<void> acceptedPromise;
    auto accepted = acceptedPromise.get_future();
    std::shared_ptr<platform::Connection> connection;
    listener->setNewConnectionHandler([&](std::shared_ptr<platform::Connection> incoming) {
        connection = std::move(incoming);
        acceptedPromise.set_value();
    });
    listener->start();
    std::uint16_t port = 0;
    for (int i = 0; i < 1000 && port == 0; ++i) {
        if (const auto advertised = advertiser.advertised(); !advertised.empty())
            port = advertised.back().port;
        else
            std::this_thread::sleep_for(10ms);
    }
    std::optional<Timers> timers;
    const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sockaddr_in local{};
    socklen_t size = sizeof local;
    if (port != 0 &&
        ::connect(client, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(client, reinterpret_cast<sockaddr*>(&local), &size) == 0 &&
        accepted.wait_for(30s) == std::future_status::ready) {
        if (const auto fd = acceptedFor(client, local.sin_port)) {
            EXPECT_EQ(option(*fd, SOL_SOCKET, SO_KEEPALIVE), 1);
            timers = Timers{
                option(*fd, IPPROTO_TCP, TCP_KEEPIDLE), option(*fd, IPPROTO_TCP, TCP_KEEPINTVL),
                option(*fd, IPPROTO_TCP, TCP_KEEPCNT), option(*fd, IPPROTO_TCP, TCP_USER_TIMEOUT)};
        }
    }
    ::close(client);
    listener->cancel();
    queue.stop();
    return timers;
}

TEST(TcpLiveness, AnAcceptedTabletIsProbedAfter4sEvery2sAndGivenUpAfter12s) {
    const auto timers = acceptedTimers({});
    ASSERT_TRUE(timers) << "no connection was accepted on loopback";
    EXPECT_EQ(timers->idle, 4);
    EXPECT_EQ(timers->interval, 2);
    EXPECT_EQ(timers->probes, 4);
    EXPECT_EQ(timers->unacknowledgedMs, 12000);
}

TEST(TcpLiveness, TimersGivenToTheListenerReachTheSocket) {
    ConnectionLimits limits;
    limits.liveness = {std::chrono::seconds(1), std::chrono::seconds(1), 2,
                       std::chrono::milliseconds(2500)};
    const auto timers = acceptedTimers(limits);
    ASSERT_TRUE(timers) << "no connection was accepted on loopback";
    EXPECT_EQ(timers->idle, 1);
    EXPECT_EQ(timers->interval, 1);
    EXPECT_EQ(timers->probes, 2);
    EXPECT_EQ(timers->unacknowledgedMs, 2500);
}

}  // namespace
