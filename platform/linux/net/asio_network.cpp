#include "platform/linux/net/asio_network.hpp"

#include "platform/linux/avahi/avahi_advertiser.hpp"
#include "platform/linux/net/asio_listener.hpp"

namespace platform::linux_backend {

AsioNetwork::AsioNetwork(AsioQueue& queue)
    : AsioNetwork(queue, std::make_unique<AvahiAdvertiser>(queue.context())) {}

AsioNetwork::AsioNetwork(AsioQueue& queue, std::unique_ptr<ServiceAdvertiser> advertiser,
                         ConnectionLimits limits)
    : queue_(queue), advertiser_(std::move(advertiser)), limits_(limits) {}

AsioNetwork::~AsioNetwork() = default;

Result<std::shared_ptr<Listener>> AsioNetwork::makeListener(const ServiceAdvert& service) {
    return std::shared_ptr<Listener>(
        std::make_shared<AsioListener>(queue_.context(), *advertiser_, service, limits_));
}

}  // namespace platform::linux_backend
