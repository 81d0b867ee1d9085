#pragma once

#include <asio/io_context.hpp>

#include <memory>

#include "platform/linux/avahi/service_advertiser.hpp"

namespace platform::linux_backend {

// Publishes services through the Avahi daemon, with Avahi's client running on the network
// queue's io_context. A name taken by another service is renamed the way Avahi's peers do
// ("Studio Mac #2"). When the daemon goes away the advertisements fail; the client reconnects
// by itself once the daemon is back, so the next advertisement succeeds again.
// Destroy it on the context's thread or after the context has stopped.
class AvahiAdvertiser final : public ServiceAdvertiser {
  public:
    explicit AvahiAdvertiser(asio::io_context& context);
    ~AvahiAdvertiser() override;

    std::unique_ptr<Advertisement> advertise(const ServiceAdvert& service, std::uint16_t port,
                                             StateHandler handler) override;

    class Core;

  private:
    std::shared_ptr<Core> core_;
};

}  // namespace platform::linux_backend
