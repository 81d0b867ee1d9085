#include "service_check.hpp"

#include <avahi-client/client.h>
#include <avahi-common/simple-watch.h>

namespace integration {

bool avahiAnswers() {
    AvahiSimplePoll* poll = avahi_simple_poll_new();
    if (poll == nullptr)
        return false;
    int error = 0;
    AvahiClient* client = avahi_client_new(avahi_simple_poll_get(poll), AvahiClientFlags(0),
                                           nullptr, nullptr, &error);
    const bool running =
        client != nullptr && avahi_client_get_state(client) == AVAHI_CLIENT_S_RUNNING;
    if (client != nullptr)
        avahi_client_free(client);
    avahi_simple_poll_free(poll);
    return running;
}

}  // namespace integration
