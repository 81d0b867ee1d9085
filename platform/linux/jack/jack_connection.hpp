#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <random>
#include <string>

#include "platform/log.hpp"
#include "platform/result.hpp"

namespace platform::linux_backend {

enum class JackPortRole { source, destination };

// The problem told while neither a JACK server nor PipeWire answers.
inline constexpr const char* noServerProblem = "no JACK or PipeWire server running";

// What the connection steps ask of the servers. The backend's own opens a client on whichever
// server answers (JackServers); tests give a stand-in and drive the steps without one.
class JackServerAccess {
  public:
    struct Opened {
        std::string server;  // for the log: "the JACK server" or "PipeWire"
        std::string clientName;
        // Whether metadata set now may be lost later while the client stays: PipeWire's lives in
        // WirePlumber, which may start after the client or restart.
        bool metadataMayVanish = false;
    };

    virtual ~JackServerAccess() = default;
    // Opens the client; the reason is the problem for the user when no server takes it.
    virtual Result<Opened> open(const std::string& clientName) = 0;
    virtual bool registerPort(JackPortRole role, const std::string& shortName) = 0;
    virtual bool activate() = 0;
    // Closes the client and its ports; also after the server went away.
    virtual void close() = 0;
    // Whether a live port other than the role's own carries `id`.
    virtual bool idHeldByAnother(JackPortRole role, std::int32_t id) = 0;
    // Sets the port's pretty name and unique ID; false when the server keeps no metadata.
    virtual bool publish(JackPortRole role, const std::string& prettyName, std::int32_t id) = 0;
    // Whether the port still carries `id` as its unique ID.
    virtual bool stillPublished(JackPortRole role, std::int32_t id) = 0;
};

// The client and its two ports as the relay wants them, and the steps that bring the server to
// that: open the client when a server answers, register the ports, give them their names and
// IDs, try the metadata again while the server keeps none (PipeWire before WirePlumber runs),
// and start over when the server goes away. Called by one thread only, the backend's; it makes
// every call into JACK, which may block.
class JackConnection {
  public:
    using Clock = std::chrono::steady_clock;

    JackConnection(Log& log, JackServerAccess& server, std::chrono::milliseconds retryInterval);

    // What is wanted. The ID is the endpoint's until the server says it is taken.
    void wantClient(std::string name);
    void wantPort(JackPortRole role, std::string name, std::int32_t uniqueId);
    void setUniqueId(JackPortRole role, std::int32_t id);
    // Closes the client for good.
    void dispose();
    // The server told us it went away.
    void serverGone(Clock::time_point now);

    // Does what is due at `now`; returns when it wants to run next, nothing when only a change
    // above needs it.
    std::optional<Clock::time_point> step(Clock::time_point now);

    bool connected() const { return connected_; }
    // What keeps the ports from working, in words for the user; nothing once they work.
    const std::optional<std::string>& problem() const { return problem_; }
    std::int32_t uniqueId(JackPortRole role) const { return port(role).uniqueId; }

  private:
    struct Port {
        bool wanted = false;
        bool registered = false;
        std::string name;       // what users see: JACK's pretty name
        std::string shortName;  // the JACK port name, distinct within the client
        std::int32_t uniqueId = 0;
    };

    Port& port(JackPortRole role) { return role == JackPortRole::source ? source_ : destination_; }
    const Port& port(JackPortRole role) const {
        return role == JackPortRole::source ? source_ : destination_;
    }
    void connect();
    bool registerPort(JackPortRole role);
    void publish(JackPortRole role);
    std::int32_t freshId(JackPortRole role);
    void close();

    Log& log_;
    JackServerAccess& server_;
    const std::chrono::milliseconds retryInterval_;
    // A session manager's restart takes its store away for about half a second (WirePlumber
    // 0.4 on two CPUs): the check that notices it runs four times as often as the retries.
    std::chrono::milliseconds metadataCheckInterval() const { return retryInterval_ / 4; }
    // When the names and IDs are given once more after a store first took them. On PipeWire
    // 0.3.65 with WirePlumber 0.4.13, values set in the moment a client and a fresh store meet
    // were lost in about one join of three, while the library's cache kept them; a second
    // setting a retry interval later reached the store.
    std::optional<Clock::time_point> confirmAt_;
    std::mt19937 random_{std::random_device{}()};

    std::optional<std::string> clientName_;
    bool disposed_ = false;
    bool connected_ = false;
    bool everTried_ = false;
    std::string serverName_;  // the one the client is on, or was on last
    std::optional<std::string> problem_;
    Clock::time_point nextAttempt_{};
    Clock::time_point now_{};  // of the step under way
    Port source_;
    Port destination_;
    bool metadataMissing_ = false;
    bool toldNoMetadata_ = false;
    bool watchMetadata_ = false;  // looked at every interval while connected
    Clock::time_point nextMetadataCheck_{};
    Clock::time_point nextMetadataAttempt_{};
};

}  // namespace platform::linux_backend
