#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "bridge/command_runner.hpp"
#include "bridge/counter_watch.hpp"
#include "bridge/midi_relay.hpp"
#include "bridge/owner.hpp"
#include "bridge/tablet_link.hpp"
#include "bridge/visible_state.hpp"
#include "platform/accessibility.hpp"
#include "platform/defaults.hpp"
#include "platform/identity.hpp"
#include "platform/listener.hpp"
#include "platform/log.hpp"
#include "platform/midi.hpp"
#include "platform/queue.hpp"
#include "platform/sleeper.hpp"

namespace bridge {

// The platform services the relay runs on. They outlive the Bridge.
struct BridgeServices {
    platform::Queue& mainQueue;
    platform::Queue& queue;    // "qx.velmora.net": network, frames, relay
    platform::Queue& axQueue;  // "qx.velmora.ax": every Pro Tools operation
    platform::Network& network;
    platform::Midi& midi;
    platform::Defaults& defaults;
    platform::Log& log;
    platform::Accessibility& accessibility;
    platform::Sleeper& sleeper;  // the waits between Pro Tools steps
};

// The one relay object. It owns the parts (the tablet link, the MIDI relay, the command runner
// and the counter watch) and the state the menu shows, and wires the parts together. Create it
// with make(); what the parts hand to the platform holds it only weakly.
class Bridge {
  public:
    static std::shared_ptr<Bridge> make(platform::Identity identity, BridgeServices services);

    Bridge(const Bridge&) = delete;
    Bridge& operator=(const Bridge&) = delete;

    // The owner's change callback. Main thread only.
    std::function<void()> onChange;

    // What the menu shows, read whole. Any thread.
    VisibleState visibleState() const { return state_.read(); }

    // Creates the MIDI endpoints, restores their unique IDs, then starts listening. Once, on the
    // main thread.
    void start();

    // Lets go of what a moved copy of the program takes over when it starts: stops listening
    // (withdrawing the advertised name), then disposes of the MIDI client, so that the copy
    // finds its stored unique IDs free. Then runs `then` on the main thread. Main thread; the
    // program is about to end, and nothing is set up again.
    void releaseForCopy(std::function<void()> then);

  private:
    Bridge(platform::Identity identity, BridgeServices services);

    const platform::Identity identity_;
    const BridgeServices services_;
    Owner owner_;
    VisibleStateStore state_;
    TabletLink link_;
    CounterWatch counter_;
    MidiRelay midi_;
    CommandRunner commands_;
};

}  // namespace bridge
