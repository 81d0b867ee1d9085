#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace testing_support {

using MidiEvents = std::vector<std::vector<std::uint8_t>>;

// A plain reading of a whole MIDI byte stream into the events a MIDI system should get: first
// the stream is read message by message, then each SysEx is cut into pieces of `largestEvent`
// bytes. Written apart from the splitter, as a second opinion on it.
MidiEvents referenceMidiEvents(std::span<const std::uint8_t> stream, std::size_t largestEvent);

// Empty when every event is one well-formed MIDI 1.0 message, or a SysEx piece that follows the
// piece before it; otherwise what is wrong first. Real-time bytes may come between pieces, and
// a new status ends a SysEx whose end never came, as in a MIDI byte stream.
std::string malformedMidiEvents(const MidiEvents& events);

}  // namespace testing_support
