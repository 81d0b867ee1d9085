#include "platform/linux/jack/jack_servers.hpp"

#include <pthread.h>

#include <utility>

#include "platform/linux/jack/jack_midi.hpp"
#include "platform/linux/jack/jack_port_ids.hpp"

namespace platform::linux_backend {
namespace {

constexpr const char* prettyNameKey = "http://jackaudio.org/metadata/pretty-name";

// JACK prints every failed connection attempt; our own log says what matters, once.
void quiet(const char*) {}

std::shared_ptr<const JackLibrary> loadQuietly(const std::string& file) {
    auto library = JackLibrary::load(file);
    if (library) {
        library->setErrorFunction(quiet);
        library->setInfoFunction(quiet);
    }
    return library;
}

}  // namespace

JackServers::JackServers(JackRealtimeLink& link, std::atomic<bool>& gone, WakeEvent& wake)
    : link_(link), gone_(gone), wake_(wake) {}

JackServers::~JackServers() {
    close();
}

// jackd2's library first: loaded after PipeWire's, its name would find that one instead.
std::shared_ptr<const JackLibrary> JackServers::jackLibrary() {
    if (!std::exchange(triedJack_, true))
        jack_ = loadQuietly(jackLibraryName);
    return jack_;
}

std::shared_ptr<const JackLibrary> JackServers::pipeWireLibrary() {
    jackLibrary();
    if (!std::exchange(triedPipeWire_, true)) {
        // Where the system's JACK library is PipeWire's already, that is the one.
        if (jack_ && jack_->kind == JackServerKind::pipeWire)
            pipeWire_ = jack_;
        else
            pipeWire_ = loadQuietly(pipeWireJackLibraryPath);
    }
    return pipeWire_;
}

Result<JackServerAccess::Opened> JackServers::open(const std::string& clientName) {
    close();
    jack_status_t status{};
    bool refused = false;
    if (const auto library = jackLibrary()) {
        if (auto opened = openWith(library, clientName, status))
            return opened;
        refused = (status & (JackServerFailed | JackServerError)) == 0;
    }
    const auto pipeWire = pipeWireLibrary();
    if (pipeWireAnswers()) {
        if (!pipeWire)
            return Fail{"PipeWire runs, but its JACK library is missing (pipewire-jack)"};
        if (pipeWire != jack_) {
            if (auto opened = openWith(pipeWire, clientName, status))
                return opened;
            refused = refused || (status & (JackServerFailed | JackServerError)) == 0;
        }
    }
    if (refused)
        return Fail{"JACK refused the client"};
    if (!jack_ && !pipeWire)
        return Fail{"no JACK library installed (jackd2 or pipewire-jack)"};
    // Without PipeWire's library only a JACK server can help.
    return Fail{pipeWire ? noServerProblem : "JACK server not running"};
}

Result<JackServerAccess::Opened> JackServers::openWith(
    const std::shared_ptr<const JackLibrary>& library, const std::string& clientName,
    jack_status_t& status) {
    client_ = JackClient::open(library, clientName, status);
    if (!client_)
        return Fail{"open"};
    const JackLibrary& jack = client_->library();
    // Nothing runs process() yet: a run cut short when the last server went away is dropped.
    link_.resetWhileStopped();
    link_.attach(&jack, client_->get());
    jack.setProcessCallback(client_->get(), &JackRealtimeLink::process, &link_);
    jack.onInfoShutdown(client_->get(), &JackServers::shutdown, this);
    // PipeWire's JACK library tells only this one; JACK2 tells only the one above.
    jack.onShutdown(client_->get(), &JackServers::shutdownWithoutReason, this);
    const bool pipeWire = jack.kind == JackServerKind::pipeWire;
    return Opened{pipeWire ? "PipeWire" : "the JACK server", client_->name(), pipeWire};
}

// On a JACK thread when the server goes away; the backend's thread does the rest.
void JackServers::shutdown(jack_status_t, const char*, void* servers) {
    auto& self = *static_cast<JackServers*>(servers);
    self.gone_.store(true);
    self.wake_.signal();
}

bool JackServers::registerPort(JackPortRole role, const std::string& shortName) {
    if (!client_)
        return false;
    const JackLibrary& jack = client_->library();
    const bool isSource = role == JackPortRole::source;
    jack_port_t* made = jack.portRegister(client_->get(), shortName.c_str(), JACK_DEFAULT_MIDI_TYPE,
                                          isSource ? JackPortIsOutput : JackPortIsInput, 0);
    if (made == nullptr)
        return false;
    // A JACK server that died with ports alive leaves their metadata behind, and a new port may
    // get the same uuid: start clean. PipeWire's store drops a port's metadata when the port
    // goes, and its library (0.3.65) sends this removal for the uuid's serial number as if it
    // were the port's object id: it could clear another object's metadata.
    if (jack.kind != JackServerKind::pipeWire)
        jack.removeProperties(client_->get(), jack.portUuid(made));
    port(role) = made;
    link_.setPorts(source_, destination_);
    return true;
}

bool JackServers::activate() {
    if (!client_ || client_->library().activate(client_->get()) != 0)
        return false;
    // Named, so that a look at the threads (top -H, the idle benchmark) tells JACK's process
    // thread apart from ours.
    if (const jack_native_thread_t thread = client_->library().clientThreadId(client_->get());
        thread != 0)
        pthread_setname_np(thread, jackProcessThreadName);
    return true;
}

void JackServers::close() {
    link_.detach();
    source_ = nullptr;
    destination_ = nullptr;
    client_.reset();
}

bool JackServers::idHeldByAnother(JackPortRole role, std::int32_t id) {
    if (!client_)
        return false;
    const JackLibrary& jack = client_->library();
    const jack_uuid_t self = port(role) != nullptr ? jack.portUuid(port(role)) : 0;
    return idHeldByAnotherPort(jack, client_->get(), id, self);
}

bool JackServers::publish(JackPortRole role, const std::string& prettyName, std::int32_t id) {
    if (!client_ || port(role) == nullptr)
        return true;
    const JackLibrary& jack = client_->library();
    const bool named = setPortProperty(jack, client_->get(), jack.portUuid(port(role)),
                                       prettyNameKey, prettyName, nullptr);
    return publishPortId(jack, client_->get(), port(role), id) && named;
}

bool JackServers::stillPublished(JackPortRole role, std::int32_t id) {
    if (!client_ || port(role) == nullptr)
        return true;
    const JackLibrary& jack = client_->library();
    // PipeWire's jack_get_property answers from the library's cache, which keeps the values of a
    // store that went away: what tells there is whether the client reaches a store at all, which
    // it does not from WirePlumber's exit until its next store is there.
    if (jack.kind == JackServerKind::pipeWire)
        return pipeWireStoreHolds(jack, client_->get(), jack.portUuid(port(role)),
                                  uniqueIdMetadataKey, std::to_string(id), uniqueIdType);
    char* value = nullptr;
    char* type = nullptr;
    if (jack.getProperty(jack.portUuid(port(role)), uniqueIdMetadataKey, &value, &type) != 0)
        return false;
    const bool same = parsePortId(value) == id;
    if (value != nullptr)
        jack.free(value);
    if (type != nullptr)
        jack.free(type);
    return same;
}

}  // namespace platform::linux_backend
