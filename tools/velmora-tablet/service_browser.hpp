#pragma once

#include <asio/io_context.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/linux/avahi/avahi_asio_poll.hpp"

struct AvahiClient;

namespace tablet {

struct FoundService {
    std::string name;
    std::string host;
    std::string address;
    std::uint16_t port = 0;
};

// Browses and resolves DNS-SD services through the Avahi daemon, on the given io_context.
class ServiceBrowser {
  public:
    using FoundHandler = std::function<void(const FoundService&)>;
    using DoneHandler = std::function<void()>;
    using ErrorHandler = std::function<void(const std::string&)>;

    explicit ServiceBrowser(asio::io_context& context);
    ~ServiceBrowser();
    ServiceBrowser(const ServiceBrowser&) = delete;
    ServiceBrowser& operator=(const ServiceBrowser&) = delete;

    // Connects to the daemon; false (with the reason in `error`) when it cannot be reached.
    bool open(std::string& error);
    // Reports every service of `type` once it is resolved; `done` runs once the daemon has
    // told all it knows and those services are resolved.
    void browse(const std::string& type, FoundHandler found, DoneHandler done, ErrorHandler failed);

    struct Callbacks;

  private:
    platform::linux_backend::AvahiAsioPoll poll_;
    AvahiClient* client_ = nullptr;
    std::unique_ptr<Callbacks> callbacks_;
};

}  // namespace tablet
