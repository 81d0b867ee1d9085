#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace platform {

using MidiObjectRef = std::uint32_t;

struct MidiPacket {
    std::uint64_t timeStamp = 0;
    std::span<const std::uint8_t> data;
};

// Valid only during the read callback.
using MidiPacketList = std::span<const MidiPacket>;
using MidiReadHandler = std::function<void(MidiPacketList)>;
// What keeps the endpoints from working, in words for the user ("JACK server not running"), or
// nothing once they work.
using MidiProblemHandler = std::function<void(std::optional<std::string> problem)>;

// Virtual MIDI endpoints as the relay needs them. A reference of 0 means "not created".
class Midi {
  public:
    Midi() = default;
    Midi(const Midi&) = delete;
    Midi& operator=(const Midi&) = delete;
    virtual ~Midi() = default;

    [[nodiscard]] virtual Result<MidiObjectRef> createClient(std::string_view name) = 0;
    // The source: what others receive from when we emit.
    [[nodiscard]] virtual Result<MidiObjectRef> createSource(MidiObjectRef client,
                                                             std::string_view name) = 0;
    // The destination: others send to it; `read` runs on the MIDI service's delivery thread.
    [[nodiscard]] virtual Result<MidiObjectRef> createDestination(MidiObjectRef client,
                                                                  std::string_view name,
                                                                  MidiReadHandler read) = 0;
    [[nodiscard]] virtual Result<void> setUniqueId(MidiObjectRef object, std::int32_t id) = 0;
    [[nodiscard]] virtual Result<std::int32_t> uniqueId(MidiObjectRef object) = 0;
    // Emits the bytes from `source`, to be delivered now, as complete messages, one per event
    // (MidiMessageSplitter): running status and a message cut between two calls carry over to
    // the next call.
    virtual void received(MidiObjectRef source, std::span<const std::uint8_t> bytes) = 0;
    // The bytes given to received() next begin a new stream, from another tablet: running status
    // and an unfinished message of the last one are forgotten.
    virtual void restartStream(MidiObjectRef source) = 0;
    // Forgets what was given to received() and still waits to leave `source`: the tablet it came
    // from is gone, and a new one's messages must not wait behind its flood. A service that
    // sends at once holds nothing back.
    virtual void dropWaiting(MidiObjectRef source) { (void)source; }
    // Removes the client and its endpoints from the MIDI service; later calls on them fail
    // without effect. `closed` runs once their unique IDs are free for another program, on any
    // thread (the service's own when closing takes it a while); the caller never waits for the
    // service. A service whose endpoints nobody else can see has nothing to give back and runs
    // it at once.
    virtual void disposeClient(MidiObjectRef client, std::function<void()> closed) {
        (void)client;
        if (closed)
            closed();
    }
    // Told the present problem at once and every change after that, on any thread. A service
    // that cannot go away has nothing to tell.
    virtual void setProblemHandler(MidiProblemHandler handler) { (void)handler; }
};

}  // namespace platform
