#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <system_error>

#include "platform/listener.hpp"

namespace platform::linux_backend {

enum class AdvertState { established, failed };

// A service being advertised. Destroying it withdraws the service; no callback runs after that.
class Advertisement {
  public:
    Advertisement() = default;
    Advertisement(const Advertisement&) = delete;
    Advertisement& operator=(const Advertisement&) = delete;
    virtual ~Advertisement() = default;
};

// Publishes DNS-SD services for listeners. Used on the network queue only.
class ServiceAdvertiser {
  public:
    // `name` is the name actually published (a collision may have renamed it); `error` says why
    // when failed. Failed is final for that advertisement.
    using StateHandler =
        std::function<void(AdvertState, const std::string& name, const std::error_code& error)>;

    ServiceAdvertiser() = default;
    ServiceAdvertiser(const ServiceAdvertiser&) = delete;
    ServiceAdvertiser& operator=(const ServiceAdvertiser&) = delete;
    virtual ~ServiceAdvertiser() = default;

    // The handler is never called from inside advertise(); it runs later on the network queue.
    [[nodiscard]] virtual std::unique_ptr<Advertisement> advertise(const ServiceAdvert& service,
                                                                   std::uint16_t port,
                                                                   StateHandler handler) = 0;
};

}  // namespace platform::linux_backend
