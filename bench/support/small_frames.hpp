#pragma once

#include <cstddef>

namespace bench {

struct SmallFrames {
    double baseline = 0;   // frames per second read and parsed by a plain buffered reader
    double agent = 0;      // frames per second the agent hands to MIDI
    bool complete = true;  // false when a side did not get every frame in time
};

// Figure 3: a stream of six-byte `midi` frames sent back to back from the tablet. Rounds
// alternate between the two readers; each side's figure is the median of its rounds.
SmallFrames measureSmallFrames(std::size_t framesPerRound, int rounds);

}  // namespace bench
