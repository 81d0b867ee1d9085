// Any bytes as the MIDI of a tablet, cut into frames at any points and read with any largest
// event size: the splitter's events must be well-formed and equal a plain reading of the whole
// stream.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/midi_message_splitter.hpp"
#include "support/midi_reference.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    const std::size_t largest = input.ConsumeIntegralInRange<std::size_t>(3, 64);
    // Frame sizes first, then the stream they cut.
    std::vector<std::size_t> frameSizes(input.ConsumeIntegralInRange<std::size_t>(1, 16));
    for (auto& frameSize : frameSizes)
        frameSize = input.ConsumeIntegralInRange<std::size_t>(1, 64);
    const std::vector<std::uint8_t> stream = input.ConsumeRemainingBytes<std::uint8_t>();

    platform::MidiMessageSplitter splitter(largest);
    testing_support::MidiEvents events;
    std::size_t at = 0;
    for (std::size_t frame = 0; at < stream.size(); ++frame) {
        const std::size_t length =
            std::min(stream.size() - at, frameSizes[frame % frameSizes.size()]);
        splitter.split(std::span(stream).subspan(at, length),
                       [&](std::span<const std::uint8_t> event) {
                           events.emplace_back(event.begin(), event.end());
                       });
        at += length;
    }
    if (events != testing_support::referenceMidiEvents(stream, largest))
        std::abort();
    if (!testing_support::malformedMidiEvents(events).empty())
        std::abort();
    return 0;
}
