#pragma once

#include <memory>
#include <string>

#include "platform/linux/jack/jack_library.hpp"

namespace platform::linux_backend {

// One open JACK client, closed with the handle (its ports, and their metadata, go with it). Its
// calls block on the server: only the backend's own thread makes them.
class JackClient {
  public:
    // Opens a client called `name` without ever starting a server; nothing when none takes it,
    // with JACK's status in `status`.
    static std::unique_ptr<JackClient> open(std::shared_ptr<const JackLibrary> library,
                                            const std::string& name, jack_status_t& status);
    JackClient(const JackClient&) = delete;
    JackClient& operator=(const JackClient&) = delete;
    // Also frees a client whose server is gone.
    ~JackClient();

    const JackLibrary& library() const { return *library_; }
    jack_client_t* get() const { return client_; }
    // The name the server gave it (a second copy gets a suffix).
    std::string name() const;

  private:
    JackClient(std::shared_ptr<const JackLibrary> library, jack_client_t* client)
        : library_(std::move(library)), client_(client) {}

    std::shared_ptr<const JackLibrary> library_;
    jack_client_t* client_;
};

}  // namespace platform::linux_backend
