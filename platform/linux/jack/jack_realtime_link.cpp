#include "platform/linux/jack/jack_realtime_link.hpp"

#include <algorithm>

#include "platform/linux/jack/jack_buffer_sync.hpp"
#include "platform/linux/jack/midi_cycle_budget.hpp"

namespace platform::linux_backend {

JackRealtimeLink::JackRealtimeLink(std::size_t ringCapacity, WakeEvent& delivered,
                                   WakeEvent& roomMade)
    : delivered_(delivered), roomMade_(roomMade), fromDaw_(ringCapacity), toDaw_(ringCapacity) {}

void JackRealtimeLink::attach(const JackLibrary* library, jack_client_t* client) {
    library_.store(library, std::memory_order_release);
    client_.store(client, std::memory_order_release);
}

void JackRealtimeLink::setPorts(jack_port_t* source, jack_port_t* destination) {
    source_.store(source, std::memory_order_release);
    destination_.store(destination, std::memory_order_release);
}

void JackRealtimeLink::detach() {
    setPorts(nullptr, nullptr);
    client_.store(nullptr, std::memory_order_release);
}

void JackRealtimeLink::resetWhileStopped() {
    toDaw_.consume(toDaw_.readable());
    runReader_.reset();
    dropBefore_.store(0);
}

void JackRealtimeLink::dropWaiting() {
    dropBefore_.store(toDaw_.published() + 1, std::memory_order_release);
}

int JackRealtimeLink::process(jack_nframes_t frames, void* link) {
    auto& self = *static_cast<JackRealtimeLink*>(link);
    if (self.library_.load(std::memory_order_acquire) == nullptr)
        return 0;
    self.fromPort(frames);
    self.toPort(frames);
    return 0;
}

void JackRealtimeLink::fromPort(jack_nframes_t frames) {
    jack_port_t* port = destination_.load(std::memory_order_acquire);
    if (port == nullptr)
        return;
    const JackLibrary& jack = *library_.load(std::memory_order_acquire);
    void* buffer = jack.portGetBuffer(port, frames);
    takeUpPortBuffer(buffer);
    const std::uint32_t count = jack.midiGetEventCount(buffer);
    if (count > 0) {
        jack_client_t* client = client_.load(std::memory_order_relaxed);
        PacketListWriter list(fromDaw_, client ? jack.lastFrameTime(client) : 0);
        std::size_t lost = 0;
        for (std::uint32_t index = 0; index < count; ++index) {
            jack_midi_event_t event{};
            if (jack.midiEventGet(&event, buffer, index) != 0)
                continue;
            if (lost > 0 || !list.add(event.time, {event.buffer, event.size}))
                lost += event.size;
        }
        // Only a relay stalled for seconds fills the ring; the loss is counted and logged.
        if (lost > 0)
            droppedFromDaw_.fetch_add(list.eventBytes() + lost, std::memory_order_relaxed);
        else
            list.commit();
        delivered_.signal();
    }
    donePortBuffer(buffer);
}

void JackRealtimeLink::toPort(jack_nframes_t frames) {
    // What waited for a tablet that is gone never reaches the DAW, a run cut short included.
    bool freed = false;
    if (const std::size_t mark = dropBefore_.exchange(0, std::memory_order_acquire); mark != 0) {
        freed = toDaw_.consumeUntil(mark - 1);
        if (freed)
            runReader_.reset();
    }
    jack_port_t* port = source_.load(std::memory_order_acquire);
    if (port == nullptr) {
        if (freed && wantsRoom_.exchange(false))
            roomMade_.signal();
        return;
    }
    const JackLibrary& jack = *library_.load(std::memory_order_acquire);
    void* buffer = jack.portGetBuffer(port, frames);
    takeUpPortBuffer(buffer);
    jack.midiClearBuffer(buffer);
    MidiCycleBudget budget(jack.midiMaxEventSize(buffer));
    bool moved = false;
    // Each run is one message and leaves as one event, in the next cycle when this one has no
    // room left for it. Only one longer than an empty buffer holds (a long SysEx) is cut, into
    // pieces that fill consecutive cycles.
    for (std::size_t left = 0; (left = runReader_.pending(toDaw_)) > 0;) {
        const std::size_t room = std::min(jack.midiMaxEventSize(buffer), budget.largestNext());
        std::size_t size = left;
        if (left > room) {
            if (moved || room == 0)
                break;
            size = room;
        }
        jack_midi_data_t* out = jack.midiEventReserve(buffer, 0, size);
        if (out == nullptr)
            break;
        runReader_.take(toDaw_, {out, size});
        budget.spend(size);
        moved = true;
    }
    donePortBuffer(buffer);
    if ((moved || freed) && wantsRoom_.exchange(false))
        roomMade_.signal();
}

}  // namespace platform::linux_backend
