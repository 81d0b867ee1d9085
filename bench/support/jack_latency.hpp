#pragma once

#include <jack/jack.h>

#include <string>
#include <vector>

#include "latency_summary.hpp"

namespace bench {

// What jack_midi_latency_test reported for one path.
struct LatencyTestRun {
    bool ok = false;
    int sent = 0;
    int received = 0;
    LatencySummary latency;  // µs; p50 and above from the tool's 0.1 ms histogram (upper edges)
    std::string failure;     // why the run gave no figures
};

struct JackLatency {
    std::string problem;      // set when JACK could not be used; the rest is then empty
    double periodMicros = 0;  // one JACK period
    LatencyTestRun direct;    // the tool looped through a same-cycle pass-through client
    LatencyTestRun throughAgent;  // the tool → agent → tablet echoing midi frames → agent → tool
    // How many messages came back in each of the runs through the agent, the first included:
    // losing or doubling one shows as a run that falls short.
    std::vector<int> receivedPerRun;
    // The DAW-to-tablet hop, µs: from the process callback of a client beside the agent in the
    // cycle that carries the message (where the agent's own callback starts), and from the
    // sending peer's callback, each to the tablet's read of the frame.
    LatencySummary hop;
    LatencySummary hopFromPeer;
};

// Figure 2, on the JACK server JACK_DEFAULT_SERVER names (scripts/jack runs one), with the
// agent program run as its own process.
JackLatency measureJackLatency(const std::string& agentPath, int messages, int runs);

// A JACK client of the bench's own on that server, or nullptr. `name` must differ from the
// server's: libjack gives a client's socket the path of a server of the same name, and removes
// that server's socket to make room.
jack_client_t* openJackClient(const char* name);

}  // namespace bench
