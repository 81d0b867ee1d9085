#pragma once

#include <jack/jack.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/jack/byte_ring.hpp"
#include "platform/linux/jack/midi_ring_records.hpp"
#include "platform/result.hpp"

namespace jack_integration {

using Bytes = std::vector<std::uint8_t>;

struct ReceivedEvent {
    std::uint64_t cycle = 0;  // which of this client's cycles read it
    std::uint32_t frame = 0;  // offset in its cycle
    Bytes bytes;
};

// A JACK client of the tests' own in the DAW's place: its output port sends to the agent's
// destination, its input port receives from the agent's source. It speaks JACK directly, so it
// checks the agent from the outside.
class JackPeer {
  public:
    JackPeer();
    JackPeer(const JackPeer&) = delete;
    JackPeer& operator=(const JackPeer&) = delete;
    ~JackPeer();

    bool ok() const { return client_ != nullptr; }
    jack_client_t* client() const { return client_; }
    jack_port_t* output() const { return output_; }

    // Connects to the ports of the agent's client `agent`.
    platform::Result<void> connectTo(const std::string& agent);

    // All events in one cycle (together at most what one cycle holds, 32 KiB here).
    void sendList(const std::vector<Bytes>& events);
    // One run, in events as large as each cycle has room for.
    void sendRun(const Bytes& bytes);

    // Waits until at least `count` bytes came from the agent, or the timeout; returns the events
    // received so far and forgets them.
    std::vector<ReceivedEvent> takeReceived(std::size_t count, std::chrono::milliseconds timeout);

    // Waits until everything given to sendRun() has been written into the port and the server
    // has run `cycles` more cycles since; false when that takes more than 30 s.
    bool allSent(std::uint64_t cycles = 3) const;

    // The cycles the server told this client it missed. On a synchronous server none are
    // expected; a failure message says how many there were, since a missed cycle loses MIDI.
    std::uint64_t xruns() const { return xruns_.load(); }
    std::string xrunNote() const;

    // Every MIDI port of `client`, by full name.
    std::vector<std::string> midiPortsOf(const std::string& clientName) const;
    std::optional<std::string> property(const std::string& port, const char* key) const;

  private:
    static int process(jack_nframes_t frames, void* arg);
    static int xrun(void* arg);

    jack_client_t* client_ = nullptr;
    jack_port_t* output_ = nullptr;
    jack_port_t* input_ = nullptr;
    platform::linux_backend::ByteRing lists_{1 << 20};
    platform::linux_backend::ByteRing runs_{1 << 20};
    platform::linux_backend::ByteRing received_{1 << 22};
    platform::linux_backend::RunReader runReader_;
    // Preallocated, so popping a list in process() does not allocate.
    std::vector<std::uint8_t> listStorage_;
    std::vector<platform::MidiPacket> listPackets_;
    std::vector<ReceivedEvent> pending_;
    std::atomic<std::uint64_t> cycles_{0};  // process() calls so far
    std::atomic<std::uint64_t> xruns_{0};
};

Bytes joined(const std::vector<ReceivedEvent>& events);

}  // namespace jack_integration
