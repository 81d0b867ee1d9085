#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "platform/linux/jack/jack_client.hpp"
#include "platform/linux/jack/jack_connection.hpp"
#include "platform/linux/jack/jack_realtime_link.hpp"
#include "platform/linux/queues/wake_event.hpp"

namespace platform::linux_backend {

// The servers the backend can be on, reached through the JACK libraries: a JACK server through
// jackd2's library when one answers, else this user's PipeWire through PipeWire's copy. The
// client it opens feeds `link`; when the server goes away `gone` is set and `wake` signalled.
// The backend's own thread only.
class JackServers final : public JackServerAccess {
  public:
    JackServers(JackRealtimeLink& link, std::atomic<bool>& gone, WakeEvent& wake);
    ~JackServers() override;

    Result<Opened> open(const std::string& clientName) override;
    bool registerPort(JackPortRole role, const std::string& shortName) override;
    bool activate() override;
    void close() override;
    bool idHeldByAnother(JackPortRole role, std::int32_t id) override;
    bool publish(JackPortRole role, const std::string& prettyName, std::int32_t id) override;
    bool stillPublished(JackPortRole role, std::int32_t id) override;

  private:
    static void shutdown(jack_status_t, const char*, void* servers);
    static void shutdownWithoutReason(void* servers) { shutdown({}, nullptr, servers); }

    std::shared_ptr<const JackLibrary> jackLibrary();
    std::shared_ptr<const JackLibrary> pipeWireLibrary();
    Result<Opened> openWith(const std::shared_ptr<const JackLibrary>& library,
                            const std::string& clientName, jack_status_t& status);
    jack_port_t*& port(JackPortRole role) {
        return role == JackPortRole::source ? source_ : destination_;
    }

    JackRealtimeLink& link_;
    std::atomic<bool>& gone_;
    WakeEvent& wake_;
    bool triedJack_ = false;
    bool triedPipeWire_ = false;
    std::shared_ptr<const JackLibrary> jack_;
    std::shared_ptr<const JackLibrary> pipeWire_;
    std::unique_ptr<JackClient> client_;
    jack_port_t* source_ = nullptr;
    jack_port_t* destination_ = nullptr;
};

}  // namespace platform::linux_backend
