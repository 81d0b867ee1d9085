#pragma once

#include <chrono>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "app/install_profile.hpp"
#include "platform/check_line.hpp"

namespace app {

// "✓ MIDI server: a JACK server answers", or "✗ …: found — fix: mend".
std::string checkText(const platform::CheckLine& line);

// 0 when every needed thing is there (the agent can serve a tablet), else 1.
int checkStatus(const std::vector<platform::CheckLine>& lines);

// One probe of `--check`: what it looks at, whether the agent needs it to serve a tablet, and
// the probe itself, which may block.
struct CheckProbe {
    std::string what;
    bool needed = false;
    std::function<platform::CheckLine()> probe;
};

// Runs every probe at once, each on a thread of its own, and waits at most `limit` for all of
// them: a probe that has not answered by then is reported as not answering. Prints one line per
// probe, in the order given, and returns the exit status. A probe still running at the end is
// abandoned: the caller ends the process without waiting for it.
int runChecks(std::vector<CheckProbe> probes, std::ostream& out, std::chrono::milliseconds limit);

// The login entry: present and starting a program that exists, or switched off for every user
// by the system-wide entry. `read` gives a file's contents, nothing when it cannot be read;
// `executable` tells whether a program file exists and may be run.
platform::CheckLine loginEntryCheck(
    const InstallProfile& profile, const InstallPlace& place,
    const std::function<std::optional<std::string>(const std::string&)>& read,
    const std::function<bool(const std::string&)>& executable);

}  // namespace app
