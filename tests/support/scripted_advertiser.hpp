#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "platform/linux/avahi/service_advertiser.hpp"
#include "platform/queue.hpp"

namespace testing_support {

// An advertiser without DNS-SD: each advertisement is established, or fails with the next
// scripted error. It records what was advertised and how many are still live.
class ScriptedAdvertiser final : public platform::linux_backend::ServiceAdvertiser {
  public:
    struct Advertised {
        platform::ServiceAdvert service;
        std::uint16_t port = 0;
    };

    explicit ScriptedAdvertiser(platform::Queue& queue) : queue_(queue) {}

    std::unique_ptr<platform::linux_backend::Advertisement> advertise(
        const platform::ServiceAdvert& service, std::uint16_t port, StateHandler handler) override;

    // The next advertisements fail with these errors, in order; after that they succeed.
    void failNext(std::error_code error);
    std::vector<Advertised> advertised() const;
    int live() const;

    struct Shared;

  private:
    platform::Queue& queue_;
    std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

struct ScriptedAdvertiser::Shared {
    mutable std::mutex mutex;
    std::deque<std::error_code> failures;
    std::vector<Advertised> advertised;
    int live = 0;
};

}  // namespace testing_support
