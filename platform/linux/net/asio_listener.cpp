#include "platform/linux/net/asio_listener.hpp"

#include <asio/dispatch.hpp>
#include <asio/ip/v6_only.hpp>
#include <asio/post.hpp>

#include <chrono>

#include "platform/linux/net/asio_error.hpp"
#include "platform/linux/net/tcp_liveness.hpp"

namespace platform::linux_backend {
namespace {

// After a resource error (descriptors, memory) accepting pauses this long instead of spinning.
constexpr auto acceptPause = std::chrono::milliseconds(100);

std::error_code openListening(asio::ip::tcp::acceptor& acceptor, const asio::ip::tcp& protocol) {
    std::error_code error;
    acceptor.open(protocol, error);
    if (error)
        return error;
    if (protocol == asio::ip::tcp::v6()) {
        // Dual stack: IPv4 tablets arrive as mapped addresses.
        acceptor.set_option(asio::ip::v6_only(false), error);
        if (error)
            return error;
    }
    acceptor.bind({protocol, 0}, error);
    if (!error)
        acceptor.listen(asio::socket_base::max_listen_connections, error);
    return error;
}

}  // namespace

AsioListener::AsioListener(asio::io_context& context, ServiceAdvertiser& advertiser,
                           ServiceAdvert service, ConnectionLimits limits)
    : context_(context),
      advertiser_(advertiser),
      service_(std::move(service)),
      limits_(limits),
      acceptor_(context),
      acceptRetry_(context) {}

AsioListener::~AsioListener() {
    std::error_code ignored;
    acceptor_.close(ignored);
}

void AsioListener::start() {
    // The first listener is started from the main thread; all of its life is on the queue.
    asio::post(context_, [self = shared_from_this()] { self->open(); });
}

void AsioListener::cancel() {
    // On the queue this takes effect at once, so no connection or state arrives afterwards.
    asio::dispatch(context_, [self = shared_from_this()] {
        if (self->finished_)
            return;
        self->finished_ = true;
        self->close();
        self->report(ListenerState::cancelled);
    });
}

void AsioListener::open() {
    if (finished_ || acceptor_.is_open())
        return;
    std::error_code error = openListening(acceptor_, asio::ip::tcp::v6());
    if (error) {
        // No IPv6 on this host: IPv4 alone.
        std::error_code ignored;
        acceptor_.close(ignored);
        error = openListening(acceptor_, asio::ip::tcp::v4());
    }
    if (!error)
        port_ = acceptor_.local_endpoint(error).port();
    if (error) {
        fail(standardError(error));
        return;
    }
    accept();
    std::weak_ptr<AsioListener> weak = weak_from_this();
    advertisement_ = advertiser_.advertise(
        service_, port_, [weak](AdvertState state, const std::string&, const std::error_code& why) {
            if (auto self = weak.lock())
                self->advertisementChanged(state, why);
        });
}

void AsioListener::advertisementChanged(AdvertState state, const std::error_code& error) {
    if (finished_)
        return;
    if (state == AdvertState::failed) {
        fail(error);
    } else if (!ready_) {
        ready_ = true;
        report(ListenerState::ready);
    }
}

void AsioListener::accept() {
    acceptor_.async_accept(
        [weak = weak_from_this()](const std::error_code& error, asio::ip::tcp::socket socket) {
            auto self = weak.lock();
            if (!self || self->finished_ || error == asio::error::operation_aborted)
                return;
            if (error) {
                // Out of descriptors or memory, or a connection that died while queued: try again
                // shortly rather than spin or give up.
                self->acceptRetry_.expires_after(acceptPause);
                self->acceptRetry_.async_wait([weak](const std::error_code& waitError) {
                    auto again = weak.lock();
                    if (!waitError && again && !again->finished_)
                        again->accept();
                });
                return;
            }
            std::error_code ignored;
            socket.set_option(asio::ip::tcp::no_delay(true), ignored);
            // Without this a tablet gone from the network stays "connected" for minutes.
            static_cast<void>(watchPeerLiveness(socket, self->limits_.liveness));
            auto connection = std::make_shared<AsioConnection>(std::move(socket), self->limits_);
            self->accept();
            // Without a handler the connection is dropped, which closes it.
            if (self->connectionHandler_)
                self->connectionHandler_(std::move(connection));
        });
}

void AsioListener::fail(std::error_code error) {
    if (finished_)
        return;
    finished_ = true;
    close();
    report(ListenerState::failed, error);
}

void AsioListener::close() {
    std::error_code ignored;
    acceptor_.close(ignored);
    acceptRetry_.cancel();
    advertisement_.reset();
}

void AsioListener::report(ListenerState state, std::error_code error) {
    asio::post(context_, [self = shared_from_this(), state, error] {
        if (self->stateHandler_)
            self->stateHandler_(state, error);
    });
}

}  // namespace platform::linux_backend
