#include "platform/linux/avahi/avahi_advertiser.hpp"

#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>

#include <asio/dispatch.hpp>
#include <asio/post.hpp>

#include <cstdint>
#include <map>
#include <string>

#include "platform/linux/avahi/avahi_asio_poll.hpp"
#include "platform/linux/avahi/avahi_error.hpp"
#include "platform/linux/avahi/service_name.hpp"

namespace platform::linux_backend {
namespace {

// Local collisions are renamed at once; this bounds a pathological loop.
constexpr int maxLocalRenames = 100;

}  // namespace

class AvahiAdvertiser::Core : public std::enable_shared_from_this<Core> {
  public:
    explicit Core(asio::io_context& context) : poll_(context) {}
    Core(const Core&) = delete;
    Core& operator=(const Core&) = delete;

    ~Core() {
        // Freeing the client frees its entry groups too.
        if (client_ != nullptr)
            avahi_client_free(client_);
    }

    asio::io_context& context() { return poll_.context(); }

    std::uint64_t add(const ServiceAdvert& service, std::uint16_t port, StateHandler handler) {
        const std::uint64_t id = nextId_++;
        auto& registration = registrations_[id];
        registration.id = id;
        registration.core = this;
        registration.requested = service.name;
        registration.type = service.type;
        registration.port = port;
        registration.handler = std::move(handler);
        if (client_ == nullptr) {
            int error = AVAHI_OK;
            client_ = avahi_client_new(poll_.poll(), AVAHI_CLIENT_NO_FAIL, &Core::clientChanged,
                                       this, &error);
            if (client_ == nullptr) {
                finish(registration, avahiError(error));
                return id;
            }
        }
        publish(registration);
        return id;
    }

    void withdraw(std::uint64_t id) {
        auto found = registrations_.find(id);
        if (found == registrations_.end())
            return;
        freeGroup(found->second);
        registrations_.erase(found);
    }

  private:
    struct Registration {
        std::uint64_t id = 0;
        Core* core = nullptr;
        std::string requested;
        std::string name;  // as published, after any renaming
        std::string type;
        std::uint16_t port = 0;
        StateHandler handler;
        AvahiEntryGroup* group = nullptr;
        bool finished = false;
    };

    // Avahi's callbacks only post: the work then runs outside Avahi's own call stack, where
    // freeing and re-creating its objects is safe.
    static void clientChanged(AvahiClient*, AvahiClientState, void* userdata) {
        auto weak = static_cast<Core*>(userdata)->weak_from_this();
        asio::post(static_cast<Core*>(userdata)->context(), [weak] {
            if (auto core = weak.lock())
                core->onClientChanged();
        });
    }

    static void groupChanged(AvahiEntryGroup* group, AvahiEntryGroupState state, void* userdata) {
        auto* registration = static_cast<Registration*>(userdata);
        auto weak = registration->core->weak_from_this();
        asio::post(registration->core->context(), [weak, id = registration->id, group, state] {
            if (auto core = weak.lock())
                core->onGroupChanged(id, group, state);
        });
    }

    void onClientChanged() {
        if (client_ == nullptr)
            return;
        switch (avahi_client_get_state(client_)) {
            case AVAHI_CLIENT_S_RUNNING:
                for (auto& [id, registration] : registrations_) {
                    if (!registration.finished && registration.group == nullptr)
                        publish(registration);
                }
                break;
            case AVAHI_CLIENT_S_REGISTERING:
            case AVAHI_CLIENT_S_COLLISION:
                // The daemon is (re)claiming its host name; publish again once it runs.
                for (auto& [id, registration] : registrations_)
                    freeGroup(registration);
                break;
            case AVAHI_CLIENT_CONNECTING:
                // The daemon went away; the client waits for it to come back.
                failAll(avahiError(AVAHI_ERR_NO_DAEMON));
                break;
            case AVAHI_CLIENT_FAILURE: {
                const std::error_code error = avahiError(avahi_client_errno(client_));
                for (auto& [id, registration] : registrations_)
                    registration.group = nullptr;  // freed with the client
                avahi_client_free(client_);
                client_ = nullptr;
                failAll(error);
                break;
            }
        }
    }

    void onGroupChanged(std::uint64_t id, AvahiEntryGroup* group, AvahiEntryGroupState state) {
        auto found = registrations_.find(id);
        if (found == registrations_.end() || found->second.group != group)
            return;  // withdrawn or re-created since
        auto& registration = found->second;
        switch (state) {
            case AVAHI_ENTRY_GROUP_ESTABLISHED:
                report(registration, AdvertState::established, registration.name, {});
                break;
            case AVAHI_ENTRY_GROUP_COLLISION:
                // Someone else on the network has this name: take the next one and try again.
                rename(registration);
                freeGroup(registration);
                publish(registration);
                break;
            case AVAHI_ENTRY_GROUP_FAILURE:
                finish(registration, avahiError(client_ != nullptr ? avahi_client_errno(client_)
                                                                   : AVAHI_ERR_DISCONNECTED));
                break;
            default:
                break;
        }
    }

    void publish(Registration& registration) {
        if (registration.finished || client_ == nullptr)
            return;
        const AvahiClientState state = avahi_client_get_state(client_);
        if (state == AVAHI_CLIENT_CONNECTING) {
            finish(registration, avahiError(AVAHI_ERR_NO_DAEMON));
            return;
        }
        if (state != AVAHI_CLIENT_S_RUNNING)
            return;  // published when the client reports running
        if (registration.name.empty()) {
            // An empty computer name publishes under the host name, as DNS-SD peers do.
            const char* host = avahi_client_get_host_name(client_);
            registration.name = serviceInstanceName(
                registration.requested.empty() && host ? host : registration.requested);
        }
        registration.group = avahi_entry_group_new(client_, &Core::groupChanged, &registration);
        if (registration.group == nullptr) {
            finish(registration, avahiError(avahi_client_errno(client_)));
            return;
        }
        int result = AVAHI_OK;
        for (int attempt = 0; attempt <= maxLocalRenames; ++attempt) {
            result = avahi_entry_group_add_service(
                registration.group, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, AvahiPublishFlags(0),
                registration.name.c_str(), registration.type.c_str(), nullptr, nullptr,
                registration.port, nullptr);
            if (result != AVAHI_ERR_COLLISION)
                break;
            rename(registration);
            avahi_entry_group_reset(registration.group);
        }
        if (result == AVAHI_OK)
            result = avahi_entry_group_commit(registration.group);
        if (result < 0)
            finish(registration, avahiError(result));
    }

    void rename(Registration& registration) {
        char* next = avahi_alternative_service_name(registration.name.c_str());
        if (next != nullptr) {
            registration.name = next;
            avahi_free(next);
        }
    }

    void freeGroup(Registration& registration) {
        if (registration.group != nullptr) {
            avahi_entry_group_free(registration.group);
            registration.group = nullptr;
        }
    }

    // Failed is final: the group goes, and the owner hears of it once.
    void finish(Registration& registration, std::error_code error) {
        freeGroup(registration);
        registration.finished = true;
        report(registration, AdvertState::failed, registration.name, error);
    }

    void failAll(std::error_code error) {
        for (auto& [id, registration] : registrations_) {
            if (!registration.finished)
                finish(registration, error);
        }
    }

    // Runs the owner's handler later, and only if the advertisement is still wanted then.
    void report(const Registration& registration, AdvertState state, std::string name,
                std::error_code error) {
        asio::post(context(), [weak = weak_from_this(), id = registration.id, state,
                               name = std::move(name), error] {
            auto core = weak.lock();
            if (!core)
                return;
            auto found = core->registrations_.find(id);
            if (found != core->registrations_.end() && found->second.handler)
                found->second.handler(state, name, error);
        });
    }

    AvahiAsioPoll poll_;
    AvahiClient* client_ = nullptr;
    std::uint64_t nextId_ = 1;
    std::map<std::uint64_t, Registration> registrations_;
};

namespace {

// Withdraws on the network queue, wherever the listener lets go of it.
class AvahiAdvertisement final : public Advertisement {
  public:
    AvahiAdvertisement(std::weak_ptr<AvahiAdvertiser::Core> core, asio::io_context& context,
                       std::uint64_t id)
        : core_(std::move(core)), context_(context), id_(id) {}

    ~AvahiAdvertisement() override {
        asio::dispatch(context_, [core = core_, id = id_] {
            if (auto strong = core.lock())
                strong->withdraw(id);
        });
    }

  private:
    std::weak_ptr<AvahiAdvertiser::Core> core_;
    asio::io_context& context_;
    std::uint64_t id_;
};

}  // namespace

AvahiAdvertiser::AvahiAdvertiser(asio::io_context& context)
    : core_(std::make_shared<Core>(context)) {}

AvahiAdvertiser::~AvahiAdvertiser() = default;

std::unique_ptr<Advertisement> AvahiAdvertiser::advertise(const ServiceAdvert& service,
                                                          std::uint16_t port,
                                                          StateHandler handler) {
    const std::uint64_t id = core_->add(service, port, std::move(handler));
    return std::make_unique<AvahiAdvertisement>(core_, core_->context(), id);
}

}  // namespace platform::linux_backend
