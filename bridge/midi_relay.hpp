#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "bridge/owner.hpp"
#include "bridge/tablet_link.hpp"
#include "bridge/visible_state.hpp"
#include "platform/connection.hpp"
#include "platform/defaults.hpp"
#include "platform/midi.hpp"
#include "platform/queue.hpp"

namespace bridge {

// The two MIDI endpoints the DAW sees, and the bytes between them and the tablet.
class MidiRelay {
  public:
    // The most DAW MIDI one frame to the tablet carries; longer runs go in several. Well inside
    // the 16-bit length field.
    static constexpr std::size_t maxMidiPayload = 60000;

    MidiRelay(std::string portName, platform::Queue& queue, platform::Midi& midi,
              platform::Defaults& defaults, VisibleStateStore& state, TabletLink& link,
              const Owner& owner);
    MidiRelay(const MidiRelay&) = delete;
    MidiRelay& operator=(const MidiRelay&) = delete;

    // Creates the client and the endpoints and restores their unique IDs. Main thread, once.
    void start();
    // Disposes of the client, so that a copy of the program finds the stored IDs free; `closed`
    // runs once they are, on the MIDI service's thread or at once. Main thread.
    void dispose(std::function<void()> closed);

    // A new tablet took over, on the network queue: what the last one sent and still waits for
    // the DAW is dropped, so that the new one's messages do not queue behind it.
    void tabletChanged();
    // MIDI from the DAW, on the MIDI service's thread: copied and sent on to the tablet.
    void fromProTools(platform::MidiPacketList packets);
    // A tablet's `midi` frame, on the network queue: emitted from the source.
    void toProTools(std::span<const std::uint8_t> bytes,
                    const std::shared_ptr<platform::Connection>& from);

  private:
    void restoreUniqueId(platform::MidiObjectRef endpoint, std::string_view key);
    void problemChanged(std::optional<std::string> problem);
    void sendToTablet(std::span<const std::uint8_t> bytes);

    const std::string portName_;
    platform::Queue& queue_;
    platform::Midi& midi_;
    platform::Defaults& defaults_;
    VisibleStateStore& state_;
    TabletLink& link_;
    const Owner& owner_;

    // Written by start() on the main thread before any MIDI flows; read everywhere after.
    platform::MidiObjectRef client_ = 0;
    platform::MidiObjectRef source_ = 0;
    platform::MidiObjectRef destination_ = 0;
    // The tablet whose MIDI reached the source last; network queue only.
    std::weak_ptr<platform::Connection> midiFrom_;
    const platform::Connection* midiFromAddress_ = nullptr;
};

}  // namespace bridge
