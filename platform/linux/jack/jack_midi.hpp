#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "platform/log.hpp"
#include "platform/midi.hpp"

namespace asio {
class io_context;
}

namespace platform::linux_backend {

struct JackMidiOptions {
    // How often a missing server is looked for.
    std::chrono::milliseconds retryInterval{1000};
    // Each direction's ring between the real-time thread and the relay; many 64 KiB bursts fit.
    std::size_t ringCapacity = std::size_t{1} << 20;
    // Messages for the DAW held back while the ring is full, counted whole (each message's bytes
    // and a 4-byte header). Past this they are dropped, so that a flooding tablet cannot make
    // the process grow; HUI needs a few hundred bytes here.
    std::size_t backlogLimit = std::size_t{32} << 10;
};

// The name JACK's process thread gets in the agent's process (at most 15 characters).
inline constexpr const char* jackProcessThreadName = "jack process";
// Port metadata holding an endpoint's unique ID, as decimal text.
inline constexpr const char* uniqueIdMetadataKey = "urn:brisvane:velmora:unique-id";

// The virtual endpoints as JACK MIDI ports of one client. The source is an output port named
// after the endpoint plus " out", the destination an input port plus " in" (JACK wants distinct
// names in one client); both carry the endpoint's name as JACK's pretty name, and their unique
// IDs as metadata.
//
// The client goes on the server the DAW uses: a JACK server when one answers, else this user's
// PipeWire, through PipeWire's JACK library, loaded at run time; the program links neither. A
// server that is missing or goes away is looked for again every retryInterval; the client, its
// ports, names and IDs are then set up anew, and the problem handler hears of both. Only one
// client, one source and one destination are offered, which is what the relay needs.
//
// Every call into JACK, all of which may block on the server, runs on a thread of the
// backend's own; the calls below only note what is wanted and wake it. A unique ID given to
// setUniqueId() is checked against the other ports there; one taken already is replaced and the
// log says so. The destination's read handler runs on the thread that serves `delivery`: the
// process callback wakes that event loop directly, so the DAW's bytes reach it with one thread
// wake. received() may be called from any thread; messages given from one thread leave in the
// order given. `delivery` must outlive the backend.
class JackMidi final : public Midi {
  public:
    JackMidi(Log& log, asio::io_context& delivery, JackMidiOptions options = {});
    ~JackMidi() override;

    Result<MidiObjectRef> createClient(std::string_view name) override;
    Result<MidiObjectRef> createSource(MidiObjectRef client, std::string_view name) override;
    Result<MidiObjectRef> createDestination(MidiObjectRef client, std::string_view name,
                                            MidiReadHandler read) override;
    Result<void> setUniqueId(MidiObjectRef object, std::int32_t id) override;
    Result<std::int32_t> uniqueId(MidiObjectRef object) override;
    void received(MidiObjectRef source, std::span<const std::uint8_t> bytes) override;
    void restartStream(MidiObjectRef source) override;
    void dropWaiting(MidiObjectRef source) override;
    void setProblemHandler(MidiProblemHandler handler) override;
    // Stops looking for a server and closes the JACK client, and with it the ports and their
    // metadata, on the backend's thread, which then runs `closed`; nothing here waits for JACK.
    // The client cannot be created again.
    void disposeClient(MidiObjectRef client, std::function<void()> closed) override;

  private:
    struct Parts;
    std::unique_ptr<Parts> parts_;
};

}  // namespace platform::linux_backend
