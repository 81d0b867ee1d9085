#include "loopback_midi.hpp"

#include <utility>

namespace testing_support {

platform::Result<platform::MidiObjectRef> LoopbackMidi::createClient(std::string_view) {
    return clientRef;
}

platform::Result<platform::MidiObjectRef> LoopbackMidi::createSource(platform::MidiObjectRef,
                                                                     std::string_view) {
    return sourceRef;
}

platform::Result<platform::MidiObjectRef> LoopbackMidi::createDestination(
    platform::MidiObjectRef, std::string_view, platform::MidiReadHandler read) {
    read_ = std::move(read);
    return destinationRef;
}

platform::Result<void> LoopbackMidi::setUniqueId(platform::MidiObjectRef, std::int32_t) {
    return {};
}

platform::Result<std::int32_t> LoopbackMidi::uniqueId(platform::MidiObjectRef object) {
    return static_cast<std::int32_t>(object);
}

void LoopbackMidi::received(platform::MidiObjectRef source, std::span<const std::uint8_t> bytes) {
    if (source != sourceRef)
        return;
    if (keep_.load(std::memory_order_acquire)) {
        std::lock_guard lock(keptMutex_);
        kept_.insert(kept_.end(), bytes.begin(), bytes.end());
    }
    bytes_.fetch_add(bytes.size(), std::memory_order_release);
    messages_.fetch_add(1, std::memory_order_release);
    if (mode_ == Mode::loop)
        sendToDestination(bytes);
}

void LoopbackMidi::sendToDestination(std::span<const std::uint8_t> bytes) {
    if (!read_)
        return;
    const platform::MidiPacket packet{0, bytes};
    read_(platform::MidiPacketList(&packet, 1));
}

void LoopbackMidi::keepBytes(bool keep) {
    keep_.store(keep, std::memory_order_release);
}

std::vector<std::uint8_t> LoopbackMidi::takeKeptBytes() {
    std::lock_guard lock(keptMutex_);
    return std::exchange(kept_, {});
}

}  // namespace testing_support
