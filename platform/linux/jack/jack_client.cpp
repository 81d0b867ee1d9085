#include "platform/linux/jack/jack_client.hpp"

#include <utility>

namespace platform::linux_backend {

std::unique_ptr<JackClient> JackClient::open(std::shared_ptr<const JackLibrary> library,
                                             const std::string& name, jack_status_t& status) {
    status = {};
    jack_client_t* client = library->clientOpen(name.c_str(), JackNoStartServer, &status);
    if (client == nullptr)
        return nullptr;
    return std::unique_ptr<JackClient>(new JackClient(std::move(library), client));
}

JackClient::~JackClient() {
    library_->clientClose(client_);
}

std::string JackClient::name() const {
    const char* given = library_->getClientName(client_);
    return given != nullptr ? given : "";
}

}  // namespace platform::linux_backend
