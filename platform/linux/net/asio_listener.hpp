#pragma once

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>

#include <cstdint>
#include <memory>
#include <string>

#include "platform/linux/avahi/service_advertiser.hpp"
#include "platform/linux/net/asio_connection.hpp"
#include "platform/listener.hpp"

namespace platform::linux_backend {

// A TCP listener on a port the system picks, IPv6 accepting IPv4 too where the host has IPv6,
// advertised through a ServiceAdvertiser. It is ready once it listens and the advertisement is
// established; it fails when either breaks. Callbacks run on the context's thread (the network
// queue). start() and cancel() may be called from another thread before the queue runs them.
class AsioListener final : public Listener, public std::enable_shared_from_this<AsioListener> {
  public:
    AsioListener(asio::io_context& context, ServiceAdvertiser& advertiser, ServiceAdvert service,
                 ConnectionLimits limits = {});
    ~AsioListener() override;

    void setStateHandler(StateHandler handler) override { stateHandler_ = std::move(handler); }
    void setNewConnectionHandler(ConnectionHandler handler) override {
        connectionHandler_ = std::move(handler);
    }
    void start() override;
    void cancel() override;

  private:
    void open();
    void accept();
    void advertisementChanged(AdvertState state, const std::error_code& error);
    void fail(std::error_code error);
    void close();
    void report(ListenerState state, std::error_code error = {});

    asio::io_context& context_;
    ServiceAdvertiser& advertiser_;
    const ServiceAdvert service_;
    const ConnectionLimits limits_;
    StateHandler stateHandler_;
    ConnectionHandler connectionHandler_;
    asio::ip::tcp::acceptor acceptor_;
    asio::steady_timer acceptRetry_;
    std::unique_ptr<Advertisement> advertisement_;
    std::uint16_t port_ = 0;
    bool ready_ = false;
    bool finished_ = false;  // failed or cancelled: nothing more happens
};

}  // namespace platform::linux_backend
