#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "platform/linux/jack/byte_ring.hpp"
#include "platform/linux/jack/jack_library.hpp"
#include "platform/linux/jack/midi_ring_records.hpp"
#include "platform/linux/queues/wake_event.hpp"

namespace platform::linux_backend {

// What JACK's real-time thread shares with the rest of the backend: the two rings, the ports to
// move bytes between, and atomics. process() moves bytes between the ports and the rings and
// nothing else: it never allocates, locks, logs or blocks.
class JackRealtimeLink {
  public:
    // `delivered` is signalled when packet lists from the DAW wait in fromDaw(); `roomMade` when
    // the process thread made room in toDaw() for someone who asked for it (wantRoom()).
    JackRealtimeLink(std::size_t ringCapacity, WakeEvent& delivered, WakeEvent& roomMade);
    JackRealtimeLink(const JackRealtimeLink&) = delete;
    JackRealtimeLink& operator=(const JackRealtimeLink&) = delete;

    // The callbacks JACK is given, with this link as their argument.
    static int process(jack_nframes_t frames, void* link);

    // Producer: the relay's side, one thread at a time. Consumer: process().
    ByteRing& toDaw() { return toDaw_; }
    // Producer: process(). Consumer: the delivery loop.
    ByteRing& fromDaw() { return fromDaw_; }

    // The client and ports process() uses; set while process() does not run yet (before the
    // client is activated) and cleared before the client is closed.
    void attach(const JackLibrary* library, jack_client_t* client);
    void setPorts(jack_port_t* source, jack_port_t* destination);
    void detach();
    // Forgets what waits in toDaw(), a run half sent included; only while process() does not run.
    void resetWhileStopped();

    // Producer side: everything published in toDaw() so far is skipped by the next cycle, a
    // run half sent included.
    void dropWaiting();
    // Producer side, before a run that did not fit is kept: roomMade is signalled when a cycle
    // takes bytes out. A wake-up missed in a race costs the caller's next poll.
    void wantRoom() { wantsRoom_.store(true); }
    void roomNotNeeded() { wantsRoom_.store(false); }
    // Bytes from the DAW that found fromDaw() full, since the last call.
    std::uint64_t takeDroppedFromDaw() { return droppedFromDaw_.exchange(0); }

  private:
    void fromPort(jack_nframes_t frames);
    void toPort(jack_nframes_t frames);

    WakeEvent& delivered_;
    WakeEvent& roomMade_;
    ByteRing fromDaw_;
    ByteRing toDaw_;
    std::atomic<const JackLibrary*> library_{nullptr};
    std::atomic<jack_client_t*> client_{nullptr};
    std::atomic<jack_port_t*> source_{nullptr};
    std::atomic<jack_port_t*> destination_{nullptr};
    // toDaw()'s published() + 1 at the last dropWaiting(); 0 when none waits.
    std::atomic<std::size_t> dropBefore_{0};
    std::atomic<bool> wantsRoom_{false};
    std::atomic<std::uint64_t> droppedFromDaw_{0};
    RunReader runReader_;  // process() only
};

}  // namespace platform::linux_backend
