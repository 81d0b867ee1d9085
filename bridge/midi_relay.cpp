#include "bridge/midi_relay.hpp"

#include <algorithm>
#include <utility>
#include <vector>

namespace bridge {
namespace {

constexpr std::string_view clientName = "Brisvane Velmora";

template <class T>
T valueOr(const platform::Result<T>& result, T fallback) {
    return result ? result.value() : fallback;
}

}  // namespace

MidiRelay::MidiRelay(std::string portName, platform::Queue& queue, platform::Midi& midi,
                     platform::Defaults& defaults, VisibleStateStore& state, TabletLink& link,
                     const Owner& owner)
    : portName_(std::move(portName)),
      queue_(queue),
      midi_(midi),
      defaults_(defaults),
      state_(state),
      link_(link),
      owner_(owner) {}

void MidiRelay::start() {
    // Set first, so that a service missing from the start is shown at once.
    midi_.setProblemHandler([this, owner = owner_.weak()](std::optional<std::string> problem) {
        if (const auto keep = owner.lock()) {
            queue_.post([this, owner, problem = std::move(problem)] {
                if (const auto alive = owner.lock())
                    problemChanged(problem);
            });
        }
    });
    // A failed endpoint keeps reference 0; calls on it then do nothing.
    client_ = valueOr(midi_.createClient(clientName), platform::MidiObjectRef{0});
    source_ = valueOr(midi_.createSource(client_, portName_), platform::MidiObjectRef{0});
    destination_ = valueOr(
        midi_.createDestination(client_, portName_,
                                [this, owner = owner_.weak()](platform::MidiPacketList packets) {
                                    if (const auto keep = owner.lock())
                                        fromProTools(packets);
                                }),
        platform::MidiObjectRef{0});
    restoreUniqueId(source_, "sourceID");
    restoreUniqueId(destination_, "destinationID");
}

void MidiRelay::dispose(std::function<void()> closed) {
    if (client_ != 0)
        midi_.disposeClient(client_, std::move(closed));
    else if (closed)
        closed();
}

// A stored ID is put back on the endpoint so the DAW recognises it across launches; when there
// is none, or the system refuses it, the endpoint's own ID is stored for next time.
void MidiRelay::restoreUniqueId(platform::MidiObjectRef endpoint, std::string_view key) {
    const auto stored = static_cast<std::int32_t>(
        static_cast<std::uint32_t>(defaults_.integerForKey(key) & 0xFFFFFFFF));
    if (stored != 0 && midi_.setUniqueId(endpoint, stored))
        return;
    if (auto present = midi_.uniqueId(endpoint)) {
        defaults_.setInteger(present.value(), key);
    }
}

void MidiRelay::tabletChanged() {
    if (source_ != 0)
        midi_.dropWaiting(source_);
}

void MidiRelay::problemChanged(std::optional<std::string> problem) {
    if (state_.setMidiProblem(std::move(problem)))
        state_.notify();
}

void MidiRelay::fromProTools(platform::MidiPacketList packets) {
    std::size_t total = 0;
    for (const auto& packet : packets)
        total += packet.data.size();
    std::vector<std::uint8_t> bytes;
    bytes.reserve(total);
    for (const auto& packet : packets)
        bytes.insert(bytes.end(), packet.data.begin(), packet.data.end());
    // Where the MIDI service delivers on the network queue itself, the send runs at once
    // instead of waiting for the queue's next turn; from any other thread it is posted.
    queue_.dispatch([this, owner = owner_.weak(), bytes = std::move(bytes)] {
        if (const auto keep = owner.lock())
            sendToTablet(bytes);
    });
}

void MidiRelay::sendToTablet(std::span<const std::uint8_t> bytes) {
    // Without a tablet the DAW's bytes are dropped, not kept for a later one.
    if (!link_.hasTablet() || bytes.empty())
        return;
    for (std::size_t offset = 0; offset < bytes.size(); offset += maxMidiPayload) {
        const auto chunk = bytes.subspan(offset, std::min(maxMidiPayload, bytes.size() - offset));
        link_.sendToTablet(FrameType::midi, chunk);
    }
}

void MidiRelay::toProTools(std::span<const std::uint8_t> bytes,
                           const std::shared_ptr<platform::Connection>& from) {
    if (bytes.empty())
        return;
    // Running status or half a message left by an earlier tablet must not join this one's bytes.
    // A connection that is gone never compares equal, even when a new one has its address.
    // Checked per frame, so without taking a reference.
    if (from.get() != midiFromAddress_ || midiFrom_.expired()) {
        midi_.restartStream(source_);
        midiFrom_ = from;
        midiFromAddress_ = from.get();
    }
    midi_.received(source_, bytes);
}

}  // namespace bridge
