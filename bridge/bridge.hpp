#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "bridge/frame.hpp"
#include "bridge/peer_text_log.hpp"
#include "platform/accessibility.hpp"
#include "platform/connection.hpp"
#include "platform/defaults.hpp"
#include "platform/identity.hpp"
#include "platform/listener.hpp"
#include "platform/log.hpp"
#include "platform/midi.hpp"
#include "platform/queue.hpp"
#include "platform/result.hpp"
#include "platform/sleeper.hpp"

namespace bridge {

class FrameReader;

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

// What the status menu shows, copied out under the short lock.
struct VisibleState {
    std::optional<std::string> ipadName;
    bool listening = false;
    std::optional<std::string> lastError;
    std::optional<std::string> midiProblem = std::nullopt;
    bool operator==(const VisibleState&) const = default;
};

// The one relay object: MIDI endpoints, listener, the one tablet connection and the counter
// watch. Create it with make(); callbacks the platform holds keep it only weakly.
class Bridge : public std::enable_shared_from_this<Bridge> {
  public:
    // Tablet commands waiting for or running on the accessibility queue, beyond which further
    // commands are dropped. Each command is one tap on the tablet and Pro Tools answers one in
    // tens of milliseconds, so a tablet in normal use never has more than a couple outstanding;
    // four keep a burst of taps during a slow moment. Beyond that only a flood fills the queue,
    // and every command it holds delays the counter reading behind it and the replies a
    // reconnected tablet would see. No tablet may take more than half of the whole, so a tablet
    // is never shut out by what the one before it left behind.
    static constexpr std::size_t maxPendingCommands = 8;
    static constexpr std::size_t maxPendingPerTablet = 4;

    static std::shared_ptr<Bridge> make(platform::Identity identity, BridgeServices services);

    Bridge(const Bridge&) = delete;
    Bridge& operator=(const Bridge&) = delete;

    // The owner's change callback. Main thread only.
    std::function<void()> onChange;

    std::optional<std::string> ipadName() const;
    bool listening() const;
    std::optional<std::string> lastError() const;
    VisibleState visibleState() const;
    // What keeps MIDI from working ("JACK server not running"), or nothing. Any thread.
    std::optional<std::string> midiProblem() const;

    // Creates the MIDI endpoints, restores their unique IDs, then starts listening. Once, on the
    // main thread.
    void start();

    // Lets go of what a moved copy of the program takes over when it starts: stops listening
    // (withdrawing the advertised name), then disposes of the MIDI client, so that the copy
    // finds its stored unique IDs free. Then runs `then` on the main thread. Main thread; the
    // program is about to end, and nothing is set up again.
    void releaseForCopy(std::function<void()> then);

    // MIDI from the DAW: called on the MIDI delivery thread with each packet list.
    void fromProTools(platform::MidiPacketList packets);

  private:
    Bridge(platform::Identity identity, BridgeServices services);

    // Runs onChange on the main thread. Changes made while a run is still waiting share that
    // run, which reads the state when it happens, so a flood of changes cannot pile up tasks.
    void notify();

    // Writers of the visible state; `queue` only.
    void setIpadName(std::optional<std::string> name);
    void setListening(bool listening, std::optional<std::string> lastError);
    void setLastError(std::optional<std::string> lastError);

    // Network side.
    void listen();
    void listenerStateChanged(platform::ListenerState state, const std::string& error);
    void accept(std::shared_ptr<platform::Connection> connection);
    void connectionStateChanged(const std::shared_ptr<platform::Connection>& connection,
                                platform::ConnectionState state);
    void send(platform::Connection& connection, std::uint8_t type,
              std::span<const std::uint8_t> payload, std::function<void()> completion = {});

    // Receive loop.
    void receive(std::shared_ptr<platform::Connection> connection);
    void receive(std::shared_ptr<platform::Connection> connection,
                 std::shared_ptr<FrameReader> reader);
    void handleFrame(std::uint8_t type, std::span<const std::uint8_t> payload,
                     const std::shared_ptr<platform::Connection>& connection);

    // MIDI relay.
    void restoreUniqueId(platform::MidiObjectRef endpoint, std::string_view key);
    void midiProblemChanged(std::optional<std::string> problem);  // `queue` only
    void sendMidi(std::span<const std::uint8_t> bytes);
    void toProTools(std::span<const std::uint8_t> bytes,
                    const std::shared_ptr<platform::Connection>& from);

    // Tablet commands.
    void command(const std::string& text, const std::shared_ptr<platform::Connection>& from);
    // `queue` only: the Pro Tools work of a command from `from` has ended.
    void commandFinished(const std::shared_ptr<platform::Connection>& from);
    void sendReply(const std::string& text);

    // Counter watch.
    void watchCounter();
    void counterTick(platform::Result<std::string> mode);
    void sendCounterInfo(const platform::Result<std::string>& mode, bool force);

    const platform::Identity identity_;
    BridgeServices services_;

    // Guards the fields the main thread reads while `queue` writes them.
    mutable std::mutex visibleMutex_;
    std::optional<std::string> ipadName_;
    bool listening_ = false;
    std::optional<std::string> lastError_;
    std::optional<std::string> midiProblem_;

    platform::MidiObjectRef client_ = 0;
    platform::MidiObjectRef source_ = 0;
    platform::MidiObjectRef destination_ = 0;
    // The tablet whose MIDI reached the source last; `queue` only.
    std::weak_ptr<platform::Connection> midiFrom_;

    std::shared_ptr<platform::Listener> listener_;
    bool released_ = false;  // `queue` only: no listener is made after releaseForCopy
    std::shared_ptr<platform::Connection> current_;
    std::string lastCounterInfo_;
    std::shared_ptr<platform::RepeatingTimer> counterTimer_;

    // Set by notify() on whichever thread calls it, cleared by the notification task.
    std::atomic<bool> notifyPending_{false};
    // `queue` only.
    std::size_t pendingCommands_ = 0;
    // Commands pending by the tablet that sent them; a tablet without any is not listed.
    std::map<std::shared_ptr<platform::Connection>, std::size_t> pendingByTablet_;
    std::size_t droppedCommands_ = 0;
    PeerTextLog peerLog_;
};

}  // namespace bridge
