#include "scripted_advertiser.hpp"

#include <atomic>

namespace testing_support {
namespace {

class ScriptedAdvertisement final : public platform::linux_backend::Advertisement {
  public:
    ScriptedAdvertisement(std::shared_ptr<ScriptedAdvertiser::Shared> shared,
                          std::shared_ptr<std::atomic<bool>> withdrawn)
        : shared_(std::move(shared)), withdrawn_(std::move(withdrawn)) {}
    ~ScriptedAdvertisement() override {
        withdrawn_->store(true);
        std::lock_guard lock(shared_->mutex);
        --shared_->live;
    }

  private:
    std::shared_ptr<ScriptedAdvertiser::Shared> shared_;
    std::shared_ptr<std::atomic<bool>> withdrawn_;
};

}  // namespace

std::unique_ptr<platform::linux_backend::Advertisement> ScriptedAdvertiser::advertise(
    const platform::ServiceAdvert& service, std::uint16_t port, StateHandler handler) {
    std::optional<std::error_code> failure;
    {
        std::lock_guard lock(shared_->mutex);
        shared_->advertised.push_back({service, port});
        ++shared_->live;
        if (!shared_->failures.empty()) {
            failure = shared_->failures.front();
            shared_->failures.pop_front();
        }
    }
    auto withdrawn = std::make_shared<std::atomic<bool>>(false);
    queue_.post([withdrawn, failure, name = service.name, handler = std::move(handler)] {
        if (withdrawn->load())
            return;
        if (failure)
            handler(platform::linux_backend::AdvertState::failed, name, *failure);
        else
            handler(platform::linux_backend::AdvertState::established, name, {});
    });
    return std::make_unique<ScriptedAdvertisement>(shared_, withdrawn);
}

void ScriptedAdvertiser::failNext(std::error_code error) {
    std::lock_guard lock(shared_->mutex);
    shared_->failures.push_back(error);
}

std::vector<ScriptedAdvertiser::Advertised> ScriptedAdvertiser::advertised() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->advertised;
}

int ScriptedAdvertiser::live() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->live;
}

}  // namespace testing_support
