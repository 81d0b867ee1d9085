#pragma once

#include <memory>

#include "platform/linux/avahi/service_advertiser.hpp"
#include "platform/linux/net/asio_connection.hpp"
#include "platform/linux/queues/asio_queue.hpp"
#include "platform/listener.hpp"

namespace platform::linux_backend {

// Listeners on the network queue's io_context, advertised with Avahi unless another advertiser
// is given. Destroy it after the network queue has stopped.
class AsioNetwork final : public Network {
  public:
    explicit AsioNetwork(AsioQueue& queue);
    AsioNetwork(AsioQueue& queue, std::unique_ptr<ServiceAdvertiser> advertiser,
                ConnectionLimits limits = {});
    ~AsioNetwork() override;

    // Never fails: every problem with sockets or DNS-SD shows up as the listener's failed
    // state, which is retried, rather than as a listener that is never tried again.
    Result<std::shared_ptr<Listener>> makeListener(const ServiceAdvert& service) override;

  private:
    AsioQueue& queue_;
    std::unique_ptr<ServiceAdvertiser> advertiser_;
    ConnectionLimits limits_;
};

}  // namespace platform::linux_backend
