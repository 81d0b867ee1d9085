#include "bridge/bridge.hpp"

#include <algorithm>
#include <vector>

namespace bridge {
namespace {

// Keeps every frame's payload well inside the 16-bit length field.
constexpr std::size_t maxMidiChunk = 60000;

constexpr std::string_view clientName = "Brisvane Velmora";

template <class T>
T valueOr(const platform::Result<T>& result, T fallback) {
    return result ? result.value() : fallback;
}

}  // namespace

void Bridge::start() {
    auto& midi = services_.midi;
    std::weak_ptr<Bridge> weak = weak_from_this();
    // Set first, so that a service missing from the start is shown at once.
    midi.setProblemHandler([weak](std::optional<std::string> problem) {
        if (auto self = weak.lock()) {
            self->services_.queue.post([weak, problem = std::move(problem)] {
                if (auto bridge = weak.lock())
                    bridge->midiProblemChanged(problem);
            });
        }
    });
    // A failed endpoint keeps reference 0; calls on it then do nothing.
    client_ = valueOr(midi.createClient(clientName), platform::MidiObjectRef{0});
    source_ = valueOr(midi.createSource(client_, identity_.portName), platform::MidiObjectRef{0});
    destination_ = valueOr(midi.createDestination(client_, identity_.portName,
                                                  [weak](platform::MidiPacketList packets) {
                                                      if (auto self = weak.lock()) {
                                                          self->fromProTools(packets);
                                                      }
                                                  }),
                           platform::MidiObjectRef{0});
    restoreUniqueId(source_, "sourceID");
    restoreUniqueId(destination_, "destinationID");
    listen();
}

// A stored ID is put back on the endpoint so the DAW recognises it across launches; when there
// is none, or the system refuses it, the endpoint's own ID is stored for next time.
void Bridge::restoreUniqueId(platform::MidiObjectRef endpoint, std::string_view key) {
    auto& midi = services_.midi;
    const auto stored = static_cast<std::int32_t>(
        static_cast<std::uint32_t>(services_.defaults.integerForKey(key) & 0xFFFFFFFF));
    if (stored != 0 && midi.setUniqueId(endpoint, stored))
        return;
    if (auto present = midi.uniqueId(endpoint)) {
        services_.defaults.setInteger(present.value(), key);
    }
}

std::optional<std::string> Bridge::midiProblem() const {
    std::lock_guard lock(visibleMutex_);
    return midiProblem_;
}

void Bridge::midiProblemChanged(std::optional<std::string> problem) {
    {
        std::lock_guard lock(visibleMutex_);
        if (midiProblem_ == problem)
            return;
        midiProblem_ = std::move(problem);
    }
    notify();
}

void Bridge::fromProTools(platform::MidiPacketList packets) {
    std::size_t total = 0;
    for (const auto& packet : packets)
        total += packet.data.size();
    std::vector<std::uint8_t> bytes;
    bytes.reserve(total);
    for (const auto& packet : packets)
        bytes.insert(bytes.end(), packet.data.begin(), packet.data.end());
    std::weak_ptr<Bridge> weak = weak_from_this();
    services_.queue.post([weak, bytes = std::move(bytes)] {
        if (auto self = weak.lock())
            self->sendMidi(bytes);
    });
}

void Bridge::sendMidi(std::span<const std::uint8_t> bytes) {
    // Without a tablet the DAW's bytes are dropped, not kept for a later one.
    if (!current_ || bytes.empty())
        return;
    for (std::size_t offset = 0; offset < bytes.size(); offset += maxMidiChunk) {
        const auto chunk = bytes.subspan(offset, std::min(maxMidiChunk, bytes.size() - offset));
        send(*current_, static_cast<std::uint8_t>(FrameType::midi), chunk);
    }
}

void Bridge::toProTools(std::span<const std::uint8_t> bytes,
                        const std::shared_ptr<platform::Connection>& from) {
    if (bytes.empty())
        return;
    // Running status or half a message left by an earlier tablet must not join this one's bytes.
    // A connection that is gone never compares equal, even when a new one has its address.
    if (midiFrom_.lock() != from) {
        services_.midi.restartStream(source_);
        midiFrom_ = from;
    }
    services_.midi.received(source_, bytes);
}

}  // namespace bridge
