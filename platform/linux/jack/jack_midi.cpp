#include "platform/linux/jack/jack_midi.hpp"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <optional>
#include <random>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "platform/linux/jack/jack_connection.hpp"
#include "platform/linux/jack/jack_realtime_link.hpp"
#include "platform/linux/jack/jack_servers.hpp"
#include "platform/linux/jack/midi_backlog.hpp"
#include "platform/linux/jack/midi_ring_records.hpp"
#include "platform/linux/queues/wake_event.hpp"
#include "platform/linux/queues/wake_watch.hpp"
#include "platform/midi_message_splitter.hpp"

namespace platform::linux_backend {
namespace {

constexpr MidiObjectRef clientRef = 1;
constexpr MidiObjectRef sourceRef = 2;
constexpr MidiObjectRef destinationRef = 3;

using Clock = std::chrono::steady_clock;

// The longest event the splitter hands over: a whole frame's worth. A longer SysEx, which only
// several frames make, goes in pieces of this size, and one longer than a cycle's port buffer
// holds is cut again at the port, in consecutive cycles.
constexpr std::size_t largestMessage = 64 * 1024;

// Room for a cycle's events and for several of the longest messages.
constexpr std::size_t minimumRing = 4 * (largestMessage + runHeaderSize);

// At most one line a second about each kind of byte a peer made us drop.
constexpr std::chrono::seconds dropReportInterval{1};

// The relay restores an endpoint's stored ID right after creating it: a new endpoint waits this
// long before its port is made, so that the port appears with that ID rather than changing it.
constexpr std::chrono::milliseconds endpointSettle{20};

// While runs wait for room, the backend's thread also looks on its own this often, in case a
// wake-up was missed.
constexpr std::chrono::milliseconds backlogPoll{10};
// How long the client of a server that went away stays open before it is closed (run()).
constexpr std::chrono::milliseconds shutdownSettle{250};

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

// A count of bytes a peer made us drop, told in at most one line a second.
class DropCount {
  public:
    void add(std::uint64_t bytes) { count_ += bytes; }
    bool pending() const { return count_ > 0; }
    Clock::time_point due() const { return due_; }
    // The count when a line is due now, and the clock for the next one started.
    std::optional<std::uint64_t> take(Clock::time_point now) {
        if (count_ == 0 || now < due_)
            return std::nullopt;
        due_ = now + dropReportInterval;
        return std::exchange(count_, 0);
    }

  private:
    std::uint64_t count_ = 0;
    Clock::time_point due_{};
};

struct Endpoint {
    bool exists = false;
    std::int32_t uniqueId = 0;
};

}  // namespace

struct JackMidi::Parts {
    Parts(Log& logTo, JackMidiOptions chosen)
        : log(logTo),
          options(chosen),
          link(std::max(chosen.ringCapacity, minimumRing), dataWake, controlWake),
          servers(link, serverGone, controlWake),
          connection(logTo, servers, chosen.retryInterval),
          random(std::random_device{}()),
          backlog(chosen.backlogLimit) {}

    Log& log;
    const JackMidiOptions options;
    WakeEvent dataWake;     // process() -> the delivery loop: packet lists wait in fromDaw
    WakeEvent controlWake;  // -> the backend's thread: something asked, room made, server gone
    JackRealtimeLink link;
    std::atomic<bool> serverGone{false};
    std::atomic<bool> active{false};  // a client is on a server: bytes for the DAW are taken
    std::atomic<bool> stopping{false};

    // The backend's thread alone.
    JackServers servers;
    JackConnection connection;

    // What the calls below ask of the backend's thread, and what it has to tell them. Never held
    // during a call into JACK.
    std::mutex requests;
    bool clientWanted = false;
    bool disposed = false;
    bool closedForGood = false;  // the backend's thread has closed the disposed client
    std::vector<std::function<void()>> whenClosed;  // run by the backend's thread once it has
    std::string clientName;
    Endpoint source;
    Endpoint destination;
    std::optional<std::string> sourceName;       // created, not yet handed over
    std::optional<std::string> destinationName;  // created, not yet handed over
    Clock::time_point portsAskedAt{};
    std::optional<std::int32_t> sourceIdAsked;
    std::optional<std::int32_t> destinationIdAsked;
    std::optional<std::string> problem;
    MidiProblemHandler problemHandler;
    std::shared_ptr<const MidiReadHandler> read;
    std::mt19937 random;
    std::thread thread;

    // What the problem handler was last told; serialises the telling.
    std::mutex announcing;
    bool announced = false;
    std::optional<std::string> lastAnnounced;

    // Messages for the DAW, and those that wait for room in the ring.
    std::mutex sending;
    MidiMessageSplitter splitter{largestMessage};
    MidiBacklog backlog;
    DropCount droppedForDaw;
    DropCount notMessages;  // tablet bytes that made no complete message

    // The delivery loop's own.
    std::vector<std::uint8_t> storage;
    std::vector<MidiPacket> packets;
    DropCount droppedFromDaw;
    std::unique_ptr<WakeWatch> delivery;

    void run();
    // Hands what was asked over to the steps; when an endpoint is still settling, the time to
    // look again.
    std::optional<Clock::time_point> takeRequests(Clock::time_point now);
    void announce();
    void deliver();
    // With `sending` held.
    void queueForDaw(std::span<const std::uint8_t> message);
    std::vector<std::string> dropLinesLocked(Clock::time_point now);
    // The next time a drop line is due, with `sending` held.
    std::optional<Clock::time_point> nextDropLineLocked() const;
    void flushBacklog();
    std::int32_t freshIdLocked(std::int32_t other);
    // Closes the client for good and tells those waiting for that.
    void closeForGood();
};

std::int32_t JackMidi::Parts::freshIdLocked(std::int32_t other) {
    std::uniform_int_distribution<std::int32_t> any(INT32_MIN, INT32_MAX);
    for (;;) {
        const std::int32_t id = any(random);
        if (id != 0 && id != other)
            return id;
    }
}

// The backend's thread: every call into JACK is made here.
void JackMidi::Parts::run() {
    std::optional<Clock::time_point> next = Clock::now();
    while (!stopping.load()) {
        std::optional<std::chrono::milliseconds> timeout;
        if (next)
            timeout = std::max(std::chrono::ceil<std::chrono::milliseconds>(*next - Clock::now()),
                               std::chrono::milliseconds(0));
        {
            std::lock_guard lock(sending);
            if (!backlog.empty())
                timeout = std::min(timeout.value_or(backlogPoll), backlogPoll);
            if (const auto due = nextDropLineLocked()) {
                const auto wait =
                    std::max(std::chrono::ceil<std::chrono::milliseconds>(*due - Clock::now()),
                             std::chrono::milliseconds(0));
                timeout = std::min(timeout.value_or(wait), wait);
            }
        }
        controlWake.wait(timeout);
        if (stopping.load())
            break;

        if (serverGone.exchange(false)) {
            active.store(false);
            // JACK's notification thread has just told of the shutdown and may still be handling
            // the server's last notifications. Closing the client cancels that thread, and
            // cancelled while it holds one of libjack's locks it leaves the lock taken, so that
            // every later JACK call of this process waits for good (jackd2 1.9.21, under load).
            // The thread ends by itself moments after the shutdown: the close waits that long.
            std::this_thread::sleep_for(shutdownSettle);
            connection.serverGone(Clock::now());
        }
        const auto now = Clock::now();
        const auto settling = takeRequests(now);
        next = connection.step(now);
        if (settling)
            next = std::min(next.value_or(*settling), *settling);
        active.store(connection.connected());
        {
            std::lock_guard lock(requests);
            problem = connection.problem();
            // The IDs the steps settled on, unless a newer wish waits to be handed over.
            const std::int32_t sourceId = connection.uniqueId(JackPortRole::source);
            if (source.exists && sourceId != 0 && !sourceName && !sourceIdAsked)
                source.uniqueId = sourceId;
            const std::int32_t destinationId = connection.uniqueId(JackPortRole::destination);
            if (destination.exists && destinationId != 0 && !destinationName && !destinationIdAsked)
                destination.uniqueId = destinationId;
        }
        announce();
        std::vector<std::string> lines;
        {
            std::lock_guard lock(sending);
            lines = dropLinesLocked(now);
        }
        for (const auto& line : lines)
            log.line(line);
        flushBacklog();
    }
    closeForGood();
}

void JackMidi::Parts::closeForGood() {
    active.store(false);
    connection.dispose();
    std::vector<std::function<void()>> waiting;
    {
        std::lock_guard lock(requests);
        closedForGood = true;
        waiting = std::exchange(whenClosed, {});
    }
    for (auto& closed : waiting) {
        if (closed)
            closed();
    }
}

std::optional<Clock::time_point> JackMidi::Parts::takeRequests(Clock::time_point now) {
    std::optional<std::string> name, sourceWanted, destinationWanted;
    std::optional<std::int32_t> sourceId, destinationId, sourceAsked, destinationAsked;
    bool dispose = false;
    std::optional<Clock::time_point> settling;
    {
        std::lock_guard lock(requests);
        if (disposed) {
            dispose = true;
        } else if ((sourceName || destinationName) && now < portsAskedAt + endpointSettle) {
            name = clientName;
            settling = portsAskedAt + endpointSettle;
        } else {
            name = clientName;
            if (sourceName)
                sourceId = source.uniqueId;
            if (destinationName)
                destinationId = destination.uniqueId;
            sourceWanted = std::exchange(sourceName, std::nullopt);
            destinationWanted = std::exchange(destinationName, std::nullopt);
            sourceAsked = std::exchange(sourceIdAsked, std::nullopt);
            destinationAsked = std::exchange(destinationIdAsked, std::nullopt);
        }
    }
    if (dispose) {
        closeForGood();
        return std::nullopt;
    }
    if (name)
        connection.wantClient(*name);
    if (sourceWanted)
        connection.wantPort(JackPortRole::source, *sourceWanted, *sourceId);
    if (destinationWanted)
        connection.wantPort(JackPortRole::destination, *destinationWanted, *destinationId);
    if (sourceAsked)
        connection.setUniqueId(JackPortRole::source, *sourceAsked);
    if (destinationAsked)
        connection.setUniqueId(JackPortRole::destination, *destinationAsked);
    return settling;
}

void JackMidi::Parts::announce() {
    std::lock_guard lock(announcing);
    std::optional<std::string> now;
    MidiProblemHandler handler;
    {
        std::lock_guard requestsLock(requests);
        now = problem;
        handler = problemHandler;
    }
    if (!handler || (announced && now == lastAnnounced))
        return;
    announced = true;
    lastAnnounced = now;
    handler(now);
}

// On the delivery loop, woken by process().
void JackMidi::Parts::deliver() {
    std::shared_ptr<const MidiReadHandler> handler;
    {
        std::lock_guard lock(requests);
        handler = read;
    }
    while (popPacketList(link.fromDaw(), storage, packets)) {
        if (handler && *handler && !packets.empty())
            (*handler)(packets);
    }
    droppedFromDaw.add(link.takeDroppedFromDaw());
    if (const auto lost = droppedFromDaw.take(Clock::now()))
        log.line("MIDI: " + std::to_string(*lost) +
                 " bytes from JACK dropped, the relay fell behind");
}

void JackMidi::Parts::queueForDaw(std::span<const std::uint8_t> message) {
    if (backlog.empty() && pushRun(link.toDaw(), message))
        return;
    backlog.push(message);
    droppedForDaw.add(backlog.takeDropped());
}

std::vector<std::string> JackMidi::Parts::dropLinesLocked(Clock::time_point now) {
    std::vector<std::string> lines;
    notMessages.add(splitter.takeDropped());
    if (const auto count = notMessages.take(now))
        lines.push_back("MIDI: " + std::to_string(*count) +
                        " bytes from the tablet dropped, not part of a complete message");
    if (const auto count = droppedForDaw.take(now))
        lines.push_back("MIDI: " + std::to_string(*count) +
                        " bytes for JACK dropped, more were waiting than it could take");
    return lines;
}

std::optional<Clock::time_point> JackMidi::Parts::nextDropLineLocked() const {
    std::optional<Clock::time_point> due;
    for (const DropCount* count : {&notMessages, &droppedForDaw}) {
        if (count->pending())
            due = std::min(due.value_or(count->due()), count->due());
    }
    return due;
}

void JackMidi::Parts::flushBacklog() {
    std::lock_guard lock(sending);
    if (backlog.empty())
        return;
    // Said before looking, so that room made from now on wakes us.
    link.wantRoom();
    if (backlog.flushInto(link.toDaw()))
        link.roomNotNeeded();
}

JackMidi::JackMidi(Log& log, asio::io_context& delivery, JackMidiOptions options)
    : parts_(std::make_unique<Parts>(log, options)) {
    parts_->delivery = std::make_unique<WakeWatch>(delivery, parts_->dataWake,
                                                   [parts = parts_.get()] { parts->deliver(); });
}

JackMidi::~JackMidi() {
    parts_->stopping.store(true);
    parts_->controlWake.signal();
    // The thread closes the client on its way out.
    if (parts_->thread.joinable())
        parts_->thread.join();
    // Waits for a delivery under way; none starts after this.
    parts_->delivery.reset();
}

Result<MidiObjectRef> JackMidi::createClient(std::string_view name) {
    auto& parts = *parts_;
    {
        std::lock_guard lock(parts.requests);
        // One client per backend, also after it was disposed of.
        if (parts.clientWanted || parts.thread.joinable())
            return Fail{"midi"};
        parts.clientWanted = true;
        parts.clientName = name;
    }
    // Before the backend's thread exists, since setenv is not safe beside other threads'
    // getenv; once, since the variable is the process's.
    static std::once_flag once;
    std::call_once(once, keepMidiAsItIs);
    parts.thread = std::thread([&parts] { parts.run(); });
    return clientRef;
}

void JackMidi::disposeClient(MidiObjectRef client, std::function<void()> closed) {
    auto& parts = *parts_;
    {
        std::lock_guard lock(parts.requests);
        // A client of ours the backend's thread has yet to close: it tells once it has.
        if (client == clientRef && parts.clientWanted && !parts.closedForGood) {
            parts.whenClosed.push_back(std::move(closed));
            closed = nullptr;
            if (!parts.disposed) {
                // Not wanted any more, so the backend's thread does not open it again.
                parts.disposed = true;
                parts.source = {};
                parts.destination = {};
            }
        }
    }
    // Nothing of ours holds an ID on a server, or nothing does any more.
    if (closed) {
        closed();
        return;
    }
    // Nothing more is taken for the DAW.
    parts.active.store(false);
    parts.controlWake.signal();
}

Result<MidiObjectRef> JackMidi::createSource(MidiObjectRef client, std::string_view name) {
    auto& parts = *parts_;
    {
        std::lock_guard lock(parts.requests);
        if (client != clientRef || !parts.clientWanted || parts.disposed || parts.source.exists)
            return Fail{"midi"};
        parts.source = {true, parts.freshIdLocked(parts.destination.uniqueId)};
        parts.sourceName = std::string(name);
        parts.portsAskedAt = Clock::now();
    }
    parts.controlWake.signal();
    return sourceRef;
}

Result<MidiObjectRef> JackMidi::createDestination(MidiObjectRef client, std::string_view name,
                                                  MidiReadHandler read) {
    auto& parts = *parts_;
    {
        std::lock_guard lock(parts.requests);
        if (client != clientRef || !parts.clientWanted || parts.disposed ||
            parts.destination.exists)
            return Fail{"midi"};
        parts.read = std::make_shared<const MidiReadHandler>(std::move(read));
        parts.destination = {true, parts.freshIdLocked(parts.source.uniqueId)};
        parts.destinationName = std::string(name);
        parts.portsAskedAt = Clock::now();
    }
    parts.controlWake.signal();
    return destinationRef;
}

// Checked against the server's other ports on the backend's thread.
Result<void> JackMidi::setUniqueId(MidiObjectRef object, std::int32_t id) {
    auto& parts = *parts_;
    {
        std::lock_guard lock(parts.requests);
        Endpoint* endpoint = object == sourceRef && parts.source.exists ? &parts.source
                             : object == destinationRef && parts.destination.exists
                                 ? &parts.destination
                                 : nullptr;
        if (endpoint == nullptr || id == 0)
            return Fail{"midi"};
        endpoint->uniqueId = id;
        (object == sourceRef ? parts.sourceIdAsked : parts.destinationIdAsked) = id;
    }
    parts.controlWake.signal();
    return {};
}

Result<std::int32_t> JackMidi::uniqueId(MidiObjectRef object) {
    auto& parts = *parts_;
    std::lock_guard lock(parts.requests);
    if (object == sourceRef && parts.source.exists)
        return parts.source.uniqueId;
    if (object == destinationRef && parts.destination.exists)
        return parts.destination.uniqueId;
    return Fail{"midi"};
}

void JackMidi::received(MidiObjectRef source, std::span<const std::uint8_t> bytes) {
    auto& parts = *parts_;
    // Without a server nobody could receive them; they are not kept for a later one.
    if (source != sourceRef || bytes.empty() || !parts.active.load())
        return;
    std::vector<std::string> lines;
    bool wake = false;
    {
        std::lock_guard lock(parts.sending);
        parts.splitter.split(
            bytes, [&](std::span<const std::uint8_t> message) { parts.queueForDaw(message); });
        lines = parts.dropLinesLocked(Clock::now());
        wake = !parts.backlog.empty() || parts.nextDropLineLocked().has_value();
    }
    for (const auto& line : lines)
        parts.log.line(line);
    if (wake)
        parts.controlWake.signal();
}

void JackMidi::restartStream(MidiObjectRef source) {
    if (source != sourceRef)
        return;
    std::lock_guard lock(parts_->sending);
    parts_->splitter.restart();
}

void JackMidi::dropWaiting(MidiObjectRef source) {
    if (source != sourceRef)
        return;
    auto& parts = *parts_;
    std::lock_guard lock(parts.sending);
    parts.splitter.restart();
    parts.backlog.clear();
    parts.link.roomNotNeeded();
    parts.link.dropWaiting();
}

void JackMidi::setProblemHandler(MidiProblemHandler handler) {
    {
        std::lock_guard lock(parts_->announcing);
        parts_->announced = false;
    }
    {
        std::lock_guard lock(parts_->requests);
        parts_->problemHandler = std::move(handler);
    }
    parts_->announce();
}

}  // namespace platform::linux_backend
