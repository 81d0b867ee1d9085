#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace bench {

// One measuring window over the agent process while it idles.
struct IdleWindow {
    double wakeupsPerSecond = 0;      // every thread but JACK's process thread
    double jackProcessPerSecond = 0;  // JACK's process thread, left out above
    double privateDirtyMiB = 0;
    std::vector<std::pair<std::string, double>> threads;  // name, wakeups per second
};

struct Idle {
    std::string problem;  // set when the agent could not be measured
    IdleWindow noTablet;
    IdleWindow idleTablet;  // one tablet connected that sends nothing
};

// Figure 5: runs the agent program as its own process (in a scratch home folder) and counts
// its threads' wakeups (voluntary context switches) and its private dirty memory. `set` and
// `unset` change the agent's environment (see AgentProcess).
Idle measureIdle(const std::string& agentPath, std::chrono::seconds window,
                 const std::vector<std::string>& set = {},
                 const std::vector<std::string>& unset = {});

}  // namespace bench
