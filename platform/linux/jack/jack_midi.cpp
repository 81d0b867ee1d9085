#include "platform/linux/jack/jack_midi.hpp"

#include <jack/jack.h>
#include <jack/metadata.h>
#include <jack/midiport.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <optional>
#include <random>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "platform/linux/jack/byte_ring.hpp"
#include "platform/linux/jack/jack_buffer_sync.hpp"
#include "platform/linux/jack/jack_port_ids.hpp"
#include "platform/linux/jack/midi_cycle_budget.hpp"
#include "platform/linux/jack/midi_ring_records.hpp"
#include "platform/linux/queues/wake_event.hpp"
#include "platform/linux/queues/wake_watch.hpp"
#include "platform/midi_message_splitter.hpp"

namespace platform::linux_backend {
namespace {

constexpr MidiObjectRef clientRef = 1;
constexpr MidiObjectRef sourceRef = 2;
constexpr MidiObjectRef destinationRef = 3;

constexpr const char* serverMissing = "JACK server not running";
constexpr const char* clientRefused = "JACK refused the client";
constexpr const char* portsRefused = "JACK refused the ports";

// The longest event the splitter hands over: a whole frame's worth. A longer SysEx, which only
// several frames make, goes in pieces of this size, and one longer than a cycle's port buffer
// holds is cut again at the port, in consecutive cycles.
constexpr std::size_t largestMessage = 64 * 1024;

// Room for a cycle's events and for several of the longest messages.
constexpr std::size_t minimumRing = 4 * (largestMessage + runHeaderSize);

// At most one line a second about tablet bytes that make no complete message.
constexpr std::chrono::seconds dropReportInterval{1};

// While runs wait for room, the control thread also looks on its own this often, in case a
// wake-up was missed.
constexpr std::chrono::milliseconds backlogPoll{10};

// JACK prints every failed connection attempt; our own log says what matters, once.
void quiet(const char*) {}

// PipeWire's JACK library turns a note-on of velocity 0 into a note-off unless its client says
// otherwise (jack.fix-midi-events), and so the HUI ping 90 00 00 reached the tablet as
// 80 00 40. It reads its client's settings from PIPEWIRE_PROPS when the client opens; ours is
// added after any the user gave, so that it wins. JACK2 ignores the variable.
void keepMidiAsItIs() {
    constexpr std::string_view ours = "jack.fix-midi-events = false";
    const char* given = std::getenv("PIPEWIRE_PROPS");
    std::string props = given != nullptr ? given : "";
    // The setting is either a bare list of `key = value` or one object in braces.
    const auto first = props.find_first_not_of(" \t\n");
    const auto close = props.find_last_of('}');
    if (first != std::string::npos && props[first] == '{' && close != std::string::npos)
        props.insert(close, " " + std::string(ours) + " ");
    else
        props += (props.empty() ? "" : " ") + std::string(ours);
    ::setenv("PIPEWIRE_PROPS", props.c_str(), 1);
}

// Once, before the first client opens (on the thread that starts the relay, before the other
// threads of this backend exist).
void prepareJack() {
    static std::once_flag once;
    std::call_once(once, [] {
        jack_set_error_function(quiet);
        jack_set_info_function(quiet);
        keepMidiAsItIs();
    });
}

struct Endpoint {
    bool exists = false;
    std::string name;       // what users see: JACK's pretty name
    std::string shortName;  // the JACK port name, distinct within the client
    std::int32_t uniqueId = 0;
    jack_port_t* port = nullptr;
};

}  // namespace

struct JackMidi::State {
    State(Log& logTo, JackMidiOptions chosen)
        : log(logTo),
          options(chosen),
          fromDaw(std::max(chosen.ringCapacity, minimumRing)),
          toDaw(std::max(chosen.ringCapacity, minimumRing)),
          random(std::random_device{}()) {}

    Log& log;
    const JackMidiOptions options;
    WakeEvent dataWake;     // process() -> the delivery loop: packet lists wait in fromDaw
    WakeEvent controlWake;  // -> the control thread: the server went, room was made, stopping

    // Shared with the real-time thread: only rings and atomics.
    ByteRing fromDaw;  // producer: process(); consumer: the delivery loop
    ByteRing toDaw;    // producer: received() and the backlog, under `sending`; consumer: process()
    std::atomic<jack_client_t*> rtClient{nullptr};
    std::atomic<jack_port_t*> sourcePort{nullptr};
    std::atomic<jack_port_t*> destinationPort{nullptr};
    RunReader runReader;  // process() only, reset while no process() runs
    std::atomic<bool> wantsRoom{false};
    std::atomic<std::uint64_t> droppedFromDaw{0};
    std::atomic<bool> serverGone{false};
    std::atomic<bool> active{false};
    std::atomic<bool> stopping{false};

    // The client and its endpoints, as wanted and as they are on the server.
    mutable std::mutex control;
    bool clientWanted = false;
    std::string clientName;
    jack_client_t* client = nullptr;
    Endpoint source;
    Endpoint destination;
    std::optional<std::string> problem;
    MidiProblemHandler problemHandler;
    std::mt19937 random;
    std::chrono::steady_clock::time_point nextAttempt;
    bool toldNoMetadata = false;
    bool metadataMissing = false;  // a name or ID could not be set; tried again
    std::chrono::steady_clock::time_point nextMetadataAttempt;

    // What the problem handler was last told; serialises the telling.
    std::mutex announcing;
    bool announced = false;
    std::optional<std::string> lastAnnounced;

    // Messages for the DAW, and those that wait for room in the ring.
    std::mutex sending;
    MidiMessageSplitter splitter{largestMessage};
    std::deque<std::vector<std::uint8_t>> backlog;
    std::size_t backlogBytes = 0;
    std::uint64_t droppedForDaw = 0;
    std::uint64_t notMessages = 0;  // tablet bytes that made no complete message, not yet told
    std::chrono::steady_clock::time_point nextDropReport;

    // The read handler, apart from `control`: the delivery loop must not wait while the control
    // thread holds that one for a slow call into JACK.
    std::mutex reading;
    std::shared_ptr<const MidiReadHandler> read;
    // The delivery loop's own.
    std::vector<std::uint8_t> storage;
    std::vector<MidiPacket> packets;
    std::unique_ptr<WakeWatch> delivery;

    std::thread controlThread;

    static int process(jack_nframes_t frames, void* arg);
    static void shutdown(jack_status_t, const char*, void* arg);
    static void shutdownWithoutReason(void* arg) { shutdown({}, nullptr, arg); }

    void runControl();
    void deliver();
    void reportDropsForDaw();
    // With `sending` held: the line about tablet bytes that made no message, when one is due.
    std::optional<std::string> notMessagesLineLocked(std::chrono::steady_clock::time_point now);
    void queueForDaw(std::span<const std::uint8_t> message);
    void flushBacklog();
    void discardForDaw();
    void announce();

    // With `control` held.
    bool connectLocked();
    void closeLocked();
    bool registerLocked(Endpoint& endpoint, bool isSource);
    bool heldByAnotherLocked(std::int32_t id, jack_uuid_t self) const;
    std::int32_t freshIdLocked(jack_uuid_t self);
    void publishIdLocked(const Endpoint& endpoint);
    void noMetadataLocked();
    void retryMetadataLocked();
    Endpoint* endpointLocked(MidiObjectRef ref);
};

// Real-time: moves bytes between the ports and the rings, and nothing else.
int JackMidi::State::process(jack_nframes_t frames, void* arg) {
    auto& state = *static_cast<State*>(arg);

    if (auto* port = state.destinationPort.load(std::memory_order_acquire)) {
        void* buffer = jack_port_get_buffer(port, frames);
        takeUpPortBuffer(buffer);
        const std::uint32_t count = jack_midi_get_event_count(buffer);
        if (count > 0) {
            jack_client_t* client = state.rtClient.load(std::memory_order_relaxed);
            PacketListWriter list(state.fromDaw, client ? jack_last_frame_time(client) : 0);
            std::size_t lost = 0;
            for (std::uint32_t index = 0; index < count; ++index) {
                jack_midi_event_t event{};
                if (jack_midi_event_get(&event, buffer, index) != 0)
                    continue;
                if (lost > 0 || !list.add(event.time, {event.buffer, event.size}))
                    lost += event.size;
            }
            // Only a relay stalled for seconds fills the ring; the loss is counted and logged.
            if (lost > 0)
                state.droppedFromDaw.fetch_add(list.eventBytes() + lost, std::memory_order_relaxed);
            else
                list.commit();
            state.dataWake.signal();
        }
        donePortBuffer(buffer);
    }

    if (auto* port = state.sourcePort.load(std::memory_order_acquire)) {
        void* buffer = jack_port_get_buffer(port, frames);
        takeUpPortBuffer(buffer);
        jack_midi_clear_buffer(buffer);
        MidiCycleBudget budget(jack_midi_max_event_size(buffer));
        bool moved = false;
        // Each run is one message and leaves as one event, in the next cycle when this one has
        // no room left for it. Only one longer than an empty buffer holds (a long SysEx) is cut,
        // into pieces that fill consecutive cycles.
        for (std::size_t left = 0; (left = state.runReader.pending(state.toDaw)) > 0;) {
            const std::size_t room =
                std::min(jack_midi_max_event_size(buffer), budget.largestNext());
            std::size_t size = left;
            if (left > room) {
                if (moved || room == 0)
                    break;
                size = room;
            }
            jack_midi_data_t* out = jack_midi_event_reserve(buffer, 0, size);
            if (out == nullptr)
                break;
            state.runReader.take(state.toDaw, {out, size});
            budget.spend(size);
            moved = true;
        }
        donePortBuffer(buffer);
        // A wake-up missed in a race costs at most one backlogPoll.
        if (moved && state.wantsRoom.exchange(false))
            state.controlWake.signal();
    }
    return 0;
}

// Runs on a JACK thread when the server goes away; the control thread does the rest.
void JackMidi::State::shutdown(jack_status_t, const char*, void* arg) {
    auto& state = *static_cast<State*>(arg);
    state.active.store(false);
    state.serverGone.store(true);
    state.controlWake.signal();
}

bool JackMidi::State::connectLocked() {
    jack_status_t status{};
    jack_client_t* opened = jack_client_open(clientName.c_str(), JackNoStartServer, &status);
    if (opened == nullptr) {
        problem =
            (status & (JackServerFailed | JackServerError)) != 0 ? serverMissing : clientRefused;
        return false;
    }
    client = opened;
    rtClient.store(opened);
    jack_set_process_callback(opened, &State::process, this);
    jack_on_info_shutdown(opened, &State::shutdown, this);
    // PipeWire's JACK library tells only this one; JACK2 tells only the one above.
    jack_on_shutdown(opened, &State::shutdownWithoutReason, this);
    // Nothing runs process() yet: a run cut short when the last server went away is dropped.
    discardForDaw();

    bool portsReady = true;
    if (source.exists)
        portsReady = registerLocked(source, true) && portsReady;
    if (destination.exists)
        portsReady = registerLocked(destination, false) && portsReady;
    if (jack_activate(opened) != 0) {
        closeLocked();
        problem = clientRefused;
        return false;
    }
    active.store(true);
    // Named, so that a look at the threads (top -H, the idle benchmark) tells JACK's process
    // thread apart from ours.
    if (const jack_native_thread_t thread = jack_client_thread_id(opened); thread != 0)
        pthread_setname_np(thread, jackProcessThreadName);
    problem = portsReady ? std::nullopt : std::optional<std::string>(portsRefused);
    log.line(std::string("MIDI: on the JACK server as \"") + jack_get_client_name(opened) + "\"");
    return true;
}

void JackMidi::State::closeLocked() {
    metadataMissing = false;
    active.store(false);
    sourcePort.store(nullptr);
    destinationPort.store(nullptr);
    source.port = nullptr;
    destination.port = nullptr;
    if (client != nullptr) {
        // Also frees a client whose server is gone; its ports, and their metadata, go with it.
        jack_client_close(client);
        client = nullptr;
    }
    rtClient.store(nullptr);
}

bool JackMidi::State::registerLocked(Endpoint& endpoint, bool isSource) {
    endpoint.port = jack_port_register(client, endpoint.shortName.c_str(), JACK_DEFAULT_MIDI_TYPE,
                                       isSource ? JackPortIsOutput : JackPortIsInput, 0);
    if (endpoint.port == nullptr)
        return false;
    const jack_uuid_t self = jack_port_uuid(endpoint.port);
    // A server that died with ports alive leaves their metadata behind, and a new port may get
    // the same uuid: start clean.
    jack_remove_properties(client, self);
    if (endpoint.uniqueId == 0 || heldByAnotherLocked(endpoint.uniqueId, self)) {
        const std::int32_t previous = endpoint.uniqueId;
        endpoint.uniqueId = freshIdLocked(self);
        if (previous != 0)
            log.line("MIDI: unique ID " + std::to_string(previous) +
                     " is taken on this JACK server; \"" + endpoint.shortName + "\" now has " +
                     std::to_string(endpoint.uniqueId));
    }
    publishIdLocked(endpoint);
    (isSource ? sourcePort : destinationPort).store(endpoint.port, std::memory_order_release);
    return true;
}

bool JackMidi::State::heldByAnotherLocked(std::int32_t id, jack_uuid_t self) const {
    return client != nullptr && idHeldByAnotherPort(client, id, self);
}

std::int32_t JackMidi::State::freshIdLocked(jack_uuid_t self) {
    std::uniform_int_distribution<std::int32_t> any(INT32_MIN, INT32_MAX);
    for (;;) {
        const std::int32_t id = any(random);
        if (id != 0 && !heldByAnotherLocked(id, self))
            return id;
    }
}

// The pretty name and the unique ID.
void JackMidi::State::publishIdLocked(const Endpoint& endpoint) {
    if (client == nullptr || endpoint.port == nullptr)
        return;
    const bool named =
        jack_set_property(client, jack_port_uuid(endpoint.port), JACK_METADATA_PRETTY_NAME,
                          endpoint.name.c_str(), nullptr) == 0;
    if (!publishPortId(client, endpoint.port, endpoint.uniqueId) || !named)
        noMetadataLocked();
}

// PipeWire keeps metadata only while a session manager (WirePlumber) runs beside it, which may
// start after it or come back later: the control thread tries again.
void JackMidi::State::noMetadataLocked() {
    if (!std::exchange(metadataMissing, true))
        nextMetadataAttempt = std::chrono::steady_clock::now() + options.retryInterval;
    if (std::exchange(toldNoMetadata, true))
        return;
    log.line(
        "MIDI: this JACK server keeps no port metadata yet (PipeWire without WirePlumber?); "
        "the ports show their own names until it does, and their unique IDs live in the "
        "defaults file");
}

void JackMidi::State::retryMetadataLocked() {
    const auto now = std::chrono::steady_clock::now();
    if (!metadataMissing || client == nullptr || now < nextMetadataAttempt)
        return;
    nextMetadataAttempt = now + options.retryInterval;
    metadataMissing = false;
    for (Endpoint* endpoint : {&source, &destination}) {
        if (endpoint->exists)
            publishIdLocked(*endpoint);
    }
    if (!metadataMissing) {
        toldNoMetadata = false;
        log.line(
            "MIDI: the JACK server keeps port metadata now; the ports carry their names "
            "and unique IDs");
    }
}

Endpoint* JackMidi::State::endpointLocked(MidiObjectRef ref) {
    if (ref == sourceRef && source.exists)
        return &source;
    if (ref == destinationRef && destination.exists)
        return &destination;
    return nullptr;
}

void JackMidi::State::discardForDaw() {
    std::lock_guard lock(sending);
    toDaw.consume(toDaw.readable());
    runReader.reset();
    splitter.restart();
    backlog.clear();
    backlogBytes = 0;
}

void JackMidi::State::announce() {
    std::lock_guard lock(announcing);
    std::optional<std::string> now;
    MidiProblemHandler handler;
    {
        std::lock_guard controlLock(control);
        now = problem;
        handler = problemHandler;
    }
    if (!handler || (announced && now == lastAnnounced))
        return;
    announced = true;
    lastAnnounced = now;
    handler(now);
}

void JackMidi::State::runControl() {
    while (!stopping.load()) {
        std::optional<std::chrono::milliseconds> timeout;
        {
            std::lock_guard lock(control);
            if (clientWanted && client == nullptr) {
                const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(
                    nextAttempt - std::chrono::steady_clock::now());
                timeout = std::max(wait, std::chrono::milliseconds(0));
            } else if (metadataMissing) {
                timeout = options.retryInterval;
            }
        }
        {
            std::lock_guard lock(sending);
            if (!backlog.empty())
                timeout = std::min(timeout.value_or(backlogPoll), backlogPoll);
            if (notMessages > 0) {
                const auto wait = std::chrono::ceil<std::chrono::milliseconds>(
                    nextDropReport - std::chrono::steady_clock::now());
                const auto due = std::max(wait, std::chrono::milliseconds(0));
                timeout = std::min(timeout.value_or(due), due);
            }
        }
        controlWake.wait(timeout);
        if (stopping.load())
            break;

        {
            std::lock_guard lock(control);
            const auto now = std::chrono::steady_clock::now();
            if (serverGone.exchange(false) && client != nullptr) {
                closeLocked();
                problem = serverMissing;
                nextAttempt = now + options.retryInterval;
                log.line("MIDI: the JACK server went away; looking for it again");
            }
            if (clientWanted && client == nullptr && now >= nextAttempt) {
                if (!connectLocked())
                    nextAttempt = now + options.retryInterval;
            } else {
                retryMetadataLocked();
            }
        }
        announce();
        reportDropsForDaw();
        flushBacklog();
    }
}

// On the delivery loop, woken by process().
void JackMidi::State::deliver() {
    std::shared_ptr<const MidiReadHandler> handler;
    {
        std::lock_guard lock(reading);
        handler = read;
    }
    while (popPacketList(fromDaw, storage, packets)) {
        if (handler && *handler && !packets.empty())
            (*handler)(packets);
    }
    if (const auto lost = droppedFromDaw.exchange(0, std::memory_order_relaxed); lost > 0)
        log.line("MIDI: " + std::to_string(lost) +
                 " bytes from JACK dropped, the relay fell behind");
}

void JackMidi::State::reportDropsForDaw() {
    std::uint64_t lostForDaw = 0;
    std::optional<std::string> notMessagesLine;
    {
        std::lock_guard lock(sending);
        std::swap(lostForDaw, droppedForDaw);
        notMessagesLine = notMessagesLineLocked(std::chrono::steady_clock::now());
    }
    if (lostForDaw > 0)
        log.line("MIDI: " + std::to_string(lostForDaw) +
                 " bytes for JACK dropped, more were waiting than it could take");
    if (notMessagesLine)
        log.line(*notMessagesLine);
}

std::optional<std::string> JackMidi::State::notMessagesLineLocked(
    std::chrono::steady_clock::time_point now) {
    notMessages += splitter.takeDropped();
    if (notMessages == 0 || now < nextDropReport)
        return std::nullopt;
    nextDropReport = now + dropReportInterval;
    return "MIDI: " + std::to_string(std::exchange(notMessages, 0)) +
           " bytes from the tablet dropped, not part of a complete message";
}

// With `sending` held.
void JackMidi::State::queueForDaw(std::span<const std::uint8_t> message) {
    if (backlog.empty() && pushRun(toDaw, message))
        return;
    if (backlogBytes + message.size() > options.backlogLimit) {
        droppedForDaw += message.size();
        return;
    }
    backlog.emplace_back(message.begin(), message.end());
    backlogBytes += message.size();
}

void JackMidi::State::flushBacklog() {
    std::lock_guard lock(sending);
    while (!backlog.empty()) {
        // Said before looking, so that room made from now on wakes us.
        wantsRoom.store(true);
        if (!pushRun(toDaw, backlog.front()))
            return;
        backlogBytes -= backlog.front().size();
        backlog.pop_front();
    }
    wantsRoom.store(false);
}

JackMidi::JackMidi(Log& log, asio::io_context& delivery, JackMidiOptions options)
    : state_(std::make_unique<State>(log, options)) {
    state_->delivery = std::make_unique<WakeWatch>(delivery, state_->dataWake,
                                                   [state = state_.get()] { state->deliver(); });
}

JackMidi::~JackMidi() {
    state_->stopping.store(true);
    state_->controlWake.signal();
    if (state_->controlThread.joinable())
        state_->controlThread.join();
    {
        std::lock_guard lock(state_->control);
        state_->closeLocked();
    }
    // Waits for a delivery under way; none starts after this.
    state_->delivery.reset();
}

Result<MidiObjectRef> JackMidi::createClient(std::string_view name) {
    {
        std::lock_guard lock(state_->control);
        // One client per backend, also after it was disposed of.
        if (state_->clientWanted || state_->controlThread.joinable())
            return Fail{"midi"};
        prepareJack();
        state_->clientWanted = true;
        state_->clientName = name;
        if (!state_->connectLocked()) {
            state_->nextAttempt = std::chrono::steady_clock::now() + state_->options.retryInterval;
            state_->log.line(
                state_->problem == serverMissing
                    ? "MIDI: no JACK server is running; the ports appear once one starts"
                    : "MIDI: JACK refused the client; trying again");
        }
        state_->controlThread = std::thread([state = state_.get()] { state->runControl(); });
    }
    state_->announce();
    return clientRef;
}

void JackMidi::disposeClient(MidiObjectRef client) {
    std::lock_guard lock(state_->control);
    if (client != clientRef || !state_->clientWanted)
        return;
    // Not wanted any more, so the control thread does not open it again.
    state_->clientWanted = false;
    state_->closeLocked();
    state_->source.exists = false;
    state_->destination.exists = false;
}

Result<MidiObjectRef> JackMidi::createSource(MidiObjectRef client, std::string_view name) {
    {
        std::lock_guard lock(state_->control);
        auto& source = state_->source;
        if (client != clientRef || !state_->clientWanted || source.exists)
            return Fail{"midi"};
        source = {true, std::string(name), std::string(name) + " out", 0, nullptr};
        if (state_->client == nullptr)
            source.uniqueId = state_->freshIdLocked(0);
        else if (!state_->registerLocked(source, true))
            state_->problem = portsRefused;
    }
    state_->announce();
    return sourceRef;
}

Result<MidiObjectRef> JackMidi::createDestination(MidiObjectRef client, std::string_view name,
                                                  MidiReadHandler read) {
    {
        std::lock_guard lock(state_->control);
        auto& destination = state_->destination;
        if (client != clientRef || !state_->clientWanted || destination.exists)
            return Fail{"midi"};
        {
            std::lock_guard readLock(state_->reading);
            state_->read = std::make_shared<const MidiReadHandler>(std::move(read));
        }
        destination = {true, std::string(name), std::string(name) + " in", 0, nullptr};
        if (state_->client == nullptr)
            destination.uniqueId = state_->freshIdLocked(0);
        else if (!state_->registerLocked(destination, false))
            state_->problem = portsRefused;
    }
    state_->announce();
    return destinationRef;
}

// Without a server the ID cannot be checked; it is kept and checked when the ports appear.
Result<void> JackMidi::setUniqueId(MidiObjectRef object, std::int32_t id) {
    std::lock_guard lock(state_->control);
    Endpoint* endpoint = state_->endpointLocked(object);
    if (endpoint == nullptr || id == 0)
        return Fail{"midi"};
    if (endpoint->port != nullptr &&
        state_->heldByAnotherLocked(id, jack_port_uuid(endpoint->port)))
        return Fail{"midi"};
    endpoint->uniqueId = id;
    state_->publishIdLocked(*endpoint);
    return {};
}

Result<std::int32_t> JackMidi::uniqueId(MidiObjectRef object) {
    std::lock_guard lock(state_->control);
    const Endpoint* endpoint = state_->endpointLocked(object);
    if (endpoint == nullptr)
        return Fail{"midi"};
    return endpoint->uniqueId;
}

void JackMidi::received(MidiObjectRef source, std::span<const std::uint8_t> bytes) {
    auto& state = *state_;
    // Without a server nobody could receive them; they are not kept for a later one.
    if (source != sourceRef || bytes.empty() || !state.active.load())
        return;
    std::optional<std::string> notMessagesLine;
    bool wakeControl = false;
    {
        std::lock_guard lock(state.sending);
        state.splitter.split(
            bytes, [&](std::span<const std::uint8_t> message) { state.queueForDaw(message); });
        notMessagesLine = state.notMessagesLineLocked(std::chrono::steady_clock::now());
        wakeControl = !state.backlog.empty() || state.droppedForDaw > 0 || state.notMessages > 0;
    }
    if (notMessagesLine)
        state.log.line(*notMessagesLine);
    if (wakeControl)
        state.controlWake.signal();
}

void JackMidi::restartStream(MidiObjectRef source) {
    if (source != sourceRef)
        return;
    std::lock_guard lock(state_->sending);
    state_->splitter.restart();
}

void JackMidi::setProblemHandler(MidiProblemHandler handler) {
    {
        std::lock_guard lock(state_->announcing);
        state_->announced = false;
    }
    {
        std::lock_guard lock(state_->control);
        state_->problemHandler = std::move(handler);
    }
    state_->announce();
}

}  // namespace platform::linux_backend
