#pragma once

#include "latency_summary.hpp"

namespace bench {

struct RoundTrip {
    LatencySummary baseline;  // a plain blocking TCP echo of the same six bytes
    LatencySummary agent;     // tablet → agent → MIDI loopback → agent → tablet
    int mismatches = 0;       // echoes that came back different
};

// Figure 1: round trips of one small `midi` frame, in alternating blocks of `perBlock` so that
// both sides see the same moments of a noisy machine.
RoundTrip measureRoundTrip(int blocks, int perBlock);

}  // namespace bench
