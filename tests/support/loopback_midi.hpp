#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <vector>

#include "platform/midi.hpp"

namespace testing_support {

// Virtual endpoints in memory, safe to use from several threads. What the agent emits from its
// source reaches the DAW side: in `loop` mode the DAW plays it straight back into the
// destination (one packet, on the emitting thread), in `sink` mode it is only counted. The DAW
// side can also send to the destination itself, from any thread, once the agent has started.
class LoopbackMidi final : public platform::Midi {
  public:
    enum class Mode { loop, sink };
    explicit LoopbackMidi(Mode mode) : mode_(mode) {}

    platform::Result<platform::MidiObjectRef> createClient(std::string_view name) override;
    platform::Result<platform::MidiObjectRef> createSource(platform::MidiObjectRef client,
                                                           std::string_view name) override;
    platform::Result<platform::MidiObjectRef> createDestination(
        platform::MidiObjectRef client, std::string_view name,
        platform::MidiReadHandler read) override;
    platform::Result<void> setUniqueId(platform::MidiObjectRef object, std::int32_t id) override;
    platform::Result<std::int32_t> uniqueId(platform::MidiObjectRef object) override;
    void received(platform::MidiObjectRef source, std::span<const std::uint8_t> bytes) override;
    // The bytes pass as they come and nothing is kept between calls, so there is nothing to
    // forget.
    void restartStream(platform::MidiObjectRef) override {}

    // The DAW sends `bytes` to the destination as one packet, on the calling thread.
    void sendToDestination(std::span<const std::uint8_t> bytes);

    // What reached the DAW side: messages (one per emit) and bytes.
    std::uint64_t messagesToDaw() const { return messages_.load(std::memory_order_acquire); }
    std::uint64_t bytesToDaw() const { return bytes_.load(std::memory_order_acquire); }
    // With keepBytes set, every byte that reached the DAW, in order.
    void keepBytes(bool keep);
    std::vector<std::uint8_t> takeKeptBytes();

  private:
    static constexpr platform::MidiObjectRef clientRef = 1, sourceRef = 2, destinationRef = 3;

    const Mode mode_;
    platform::MidiReadHandler read_;  // set once by createDestination, before any traffic
    std::atomic<std::uint64_t> messages_{0};
    std::atomic<std::uint64_t> bytes_{0};
    std::atomic<bool> keep_{false};
    std::mutex keptMutex_;
    std::vector<std::uint8_t> kept_;
};

}  // namespace testing_support
