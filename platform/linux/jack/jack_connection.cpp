#include "platform/linux/jack/jack_connection.hpp"

#include <climits>
#include <utility>

namespace platform::linux_backend {

JackConnection::JackConnection(Log& log, JackServerAccess& server,
                               std::chrono::milliseconds retryInterval)
    : log_(log), server_(server), retryInterval_(retryInterval) {}

void JackConnection::wantClient(std::string name) {
    if (clientName_ || disposed_)
        return;
    clientName_ = std::move(name);
}

void JackConnection::wantPort(JackPortRole role, std::string name, std::int32_t uniqueId) {
    Port& wanted = port(role);
    if (disposed_ || wanted.wanted)
        return;
    wanted.wanted = true;
    wanted.shortName = name + (role == JackPortRole::source ? " out" : " in");
    wanted.name = std::move(name);
    wanted.uniqueId = uniqueId;
    // Registered by the next step when a client is open.
}

void JackConnection::setUniqueId(JackPortRole role, std::int32_t id) {
    Port& wanted = port(role);
    if (!wanted.wanted || id == 0 || id == wanted.uniqueId)
        return;
    wanted.uniqueId = id;
    if (!wanted.registered)
        return;  // checked when the port is made
    if (server_.idHeldByAnother(role, id))
        wanted.uniqueId = freshId(role);
    publish(role);
    if (wanted.uniqueId != id)
        log_.line("MIDI: unique ID " + std::to_string(id) + " is taken on this JACK server; \"" +
                  wanted.shortName + "\" now has " + std::to_string(wanted.uniqueId));
}

void JackConnection::dispose() {
    disposed_ = true;
    close();
    clientName_.reset();
    source_ = {};
    destination_ = {};
}

void JackConnection::serverGone(Clock::time_point now) {
    if (!connected_)
        return;
    close();
    problem_ = noServerProblem;
    nextAttempt_ = now + retryInterval_;
    log_.line("MIDI: " + serverName_ + " went away; looking for it again");
}

std::optional<JackConnection::Clock::time_point> JackConnection::step(Clock::time_point now) {
    now_ = now;
    if (disposed_ || !clientName_)
        return std::nullopt;
    if (!connected_) {
        if (now < nextAttempt_)
            return nextAttempt_;
        connect();
        if (!connected_) {
            nextAttempt_ = now + retryInterval_;
            return nextAttempt_;
        }
    }
    // Ports asked for while the client was open already.
    bool portsReady = true;
    for (const JackPortRole role : {JackPortRole::source, JackPortRole::destination}) {
        if (port(role).wanted && !port(role).registered)
            portsReady = registerPort(role) && portsReady;
    }
    if (!portsReady)
        problem_ = "JACK refused the ports";
    if (metadataMissing_ && now >= nextMetadataAttempt_) {
        metadataMissing_ = false;
        for (const JackPortRole role : {JackPortRole::source, JackPortRole::destination}) {
            if (port(role).registered)
                publish(role);
        }
        if (!metadataMissing_)
            confirmAt_ = now + retryInterval_;
        if (!metadataMissing_ && std::exchange(toldNoMetadata_, false))
            log_.line(
                "MIDI: the JACK server keeps port metadata now; the ports carry their names "
                "and unique IDs");
    }
    if (metadataMissing_)
        return nextMetadataAttempt_;
    if (!watchMetadata_)
        return std::nullopt;
    if (confirmAt_ && now >= *confirmAt_) {
        confirmAt_.reset();
        for (const JackPortRole role : {JackPortRole::source, JackPortRole::destination}) {
            if (port(role).registered)
                publish(role);
        }
        if (metadataMissing_)
            return nextMetadataAttempt_;
    }
    if (now >= nextMetadataCheck_) {
        nextMetadataCheck_ = now + metadataCheckInterval();
        for (const JackPortRole role : {JackPortRole::source, JackPortRole::destination}) {
            const Port& held = port(role);
            if (held.registered && !server_.stillPublished(role, held.uniqueId)) {
                log_.line("MIDI: \"" + held.shortName +
                          "\" lost its name and unique ID on the server; given again");
                publish(role);
            }
        }
    }
    return metadataMissing_ ? nextMetadataAttempt_ : nextMetadataCheck_;
}

void JackConnection::connect() {
    auto opened = server_.open(*clientName_);
    if (!opened) {
        // Told once for each new reason, not on every attempt.
        if (!everTried_ || problem_ != opened.fail().reason)
            log_.line(opened.fail().reason == noServerProblem
                          ? "MIDI: no JACK or PipeWire server is running; the ports appear once "
                            "one starts"
                          : "MIDI: " + opened.fail().reason + "; trying again");
        everTried_ = true;
        problem_ = opened.fail().reason;
        return;
    }
    everTried_ = true;
    serverName_ = opened.value().server;
    watchMetadata_ = opened.value().metadataMayVanish;
    nextMetadataCheck_ = now_ + metadataCheckInterval();
    bool portsReady = true;
    for (const JackPortRole role : {JackPortRole::source, JackPortRole::destination}) {
        if (port(role).wanted)
            portsReady = registerPort(role) && portsReady;
    }
    if (!server_.activate()) {
        close();
        problem_ = "JACK refused the client";
        return;
    }
    connected_ = true;
    if (watchMetadata_ && !metadataMissing_)
        confirmAt_ = now_ + retryInterval_;
    problem_ = portsReady ? std::nullopt : std::optional<std::string>("JACK refused the ports");
    log_.line("MIDI: on " + serverName_ + " as \"" + opened.value().clientName + "\"");
}

bool JackConnection::registerPort(JackPortRole role) {
    Port& wanted = port(role);
    if (!server_.registerPort(role, wanted.shortName))
        return false;
    wanted.registered = true;
    if (wanted.uniqueId == 0 || server_.idHeldByAnother(role, wanted.uniqueId)) {
        const std::int32_t previous = wanted.uniqueId;
        wanted.uniqueId = freshId(role);
        if (previous != 0)
            log_.line("MIDI: unique ID " + std::to_string(previous) +
                      " is taken on this JACK server; \"" + wanted.shortName + "\" now has " +
                      std::to_string(wanted.uniqueId));
    }
    publish(role);
    return true;
}

// PipeWire keeps metadata only while a session manager (WirePlumber) runs beside it, which may
// start after it or come back later: the next steps try again.
void JackConnection::publish(JackPortRole role) {
    const Port& wanted = port(role);
    if (server_.publish(role, wanted.name, wanted.uniqueId))
        return;
    if (!std::exchange(metadataMissing_, true))
        nextMetadataAttempt_ = now_ + retryInterval_;
    if (std::exchange(toldNoMetadata_, true))
        return;
    log_.line(
        "MIDI: this JACK server keeps no port metadata yet (PipeWire without WirePlumber?); "
        "the ports show their own names until it does, and their unique IDs live in the "
        "defaults file");
}

std::int32_t JackConnection::freshId(JackPortRole role) {
    std::uniform_int_distribution<std::int32_t> any(INT32_MIN, INT32_MAX);
    for (;;) {
        const std::int32_t id = any(random_);
        if (id != 0 &&
            id != port(role == JackPortRole::source ? JackPortRole::destination
                                                    : JackPortRole::source)
                      .uniqueId &&
            !(port(role).registered && server_.idHeldByAnother(role, id)))
            return id;
    }
}

void JackConnection::close() {
    if (connected_ || source_.registered || destination_.registered)
        server_.close();
    connected_ = false;
    source_.registered = false;
    destination_.registered = false;
    metadataMissing_ = false;
    confirmAt_.reset();
}

}  // namespace platform::linux_backend
