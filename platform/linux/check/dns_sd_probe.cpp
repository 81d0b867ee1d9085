#include "platform/linux/check/system_probes.hpp"

#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/error.h>
#include <avahi-common/simple-watch.h>

#include <optional>

#include "platform/linux/avahi/service_name.hpp"

namespace platform::linux_backend {
namespace {

// The outcome of a brief registration, written by Avahi's callbacks.
struct Registration {
    AvahiSimplePoll* poll = nullptr;
    std::optional<AvahiEntryGroupState> state;
    std::optional<int> clientError;
};

void groupChanged(AvahiEntryGroup*, AvahiEntryGroupState state, void* data) {
    auto* registration = static_cast<Registration*>(data);
    if (state != AVAHI_ENTRY_GROUP_UNCOMMITED && state != AVAHI_ENTRY_GROUP_REGISTERING)
        registration->state = state;
}

void clientChanged(AvahiClient* client, AvahiClientState state, void* data) {
    auto* registration = static_cast<Registration*>(data);
    if (state == AVAHI_CLIENT_FAILURE)
        registration->clientError = avahi_client_errno(client);
}

}  // namespace

CheckLine probeDnsSd(const std::string& name, const std::string& type,
                     std::chrono::milliseconds limit) {
    CheckLine line;
    Registration registration;
    registration.poll = avahi_simple_poll_new();
    if (registration.poll == nullptr) {
        line.found = "out of memory";
        return line;
    }
    int error = 0;
    AvahiClient* client =
        avahi_client_new(avahi_simple_poll_get(registration.poll), AvahiClientFlags(0),
                         &clientChanged, &registration, &error);
    if (client == nullptr) {
        avahi_simple_poll_free(registration.poll);
        line.found =
            std::string("the Avahi daemon does not answer (") + avahi_strerror(error) + ")";
        line.mend =
            "sudo apt-get install avahi-daemon && sudo systemctl enable --now "
            "avahi-daemon (Fedora: sudo dnf install avahi)";
        return line;
    }
    const std::string instance = serviceInstanceName(name);
    const std::string version =
        avahi_client_get_version_string(client) ? avahi_client_get_version_string(client) : "Avahi";
    AvahiEntryGroup* group = avahi_entry_group_new(client, &groupChanged, &registration);
    // The discard port: the registration lives only for this look.
    if (group == nullptr ||
        avahi_entry_group_add_service(group, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC,
                                      AvahiPublishFlags(0), instance.c_str(), type.c_str(), nullptr,
                                      nullptr, 9, nullptr) < 0 ||
        avahi_entry_group_commit(group) < 0) {
        line.found = version + " answers, but \"" + instance +
                     "\" cannot be published: " + avahi_strerror(avahi_client_errno(client));
        line.mend = "sudo systemctl restart avahi-daemon";
    } else {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!registration.state && !registration.clientError &&
               std::chrono::steady_clock::now() < end) {
            if (avahi_simple_poll_iterate(registration.poll, 100) != 0)
                break;
        }
        if (registration.state == AVAHI_ENTRY_GROUP_ESTABLISHED) {
            line.ok = true;
            line.found = version + " answers; \"" + instance + "\" can be published";
        } else if (registration.state == AVAHI_ENTRY_GROUP_COLLISION) {
            line.ok = true;
            line.found = version + " answers; \"" + instance +
                         "\" is taken on the network, so the agent takes the next free name "
                         "(\"" +
                         instance + " #2\", …)";
        } else {
            line.found = version + " answers, but did not publish \"" + instance + "\"";
            line.mend = "journalctl -u avahi-daemon; sudo systemctl restart avahi-daemon";
        }
    }
    if (group != nullptr)
        avahi_entry_group_free(group);
    avahi_client_free(client);
    avahi_simple_poll_free(registration.poll);
    return line;
}

}  // namespace platform::linux_backend
