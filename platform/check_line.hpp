#pragma once

#include <string>

namespace platform {

// One thing the agent needs, as `--check` found it.
struct CheckLine {
    std::string what;  // "MIDI server", "DNS-SD", ...
    bool ok = false;
    std::string found;    // what was found, in a few words
    std::string mend;     // for a missing thing: the command or setting that mends it
    bool needed = false;  // without it the agent cannot serve a tablet

    bool operator==(const CheckLine&) const = default;
};

}  // namespace platform
