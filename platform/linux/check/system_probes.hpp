#pragma once

#include <chrono>
#include <string>

#include "platform/check_line.hpp"

namespace platform::linux_backend {

// The probes `--check` runs on Linux. Each one only looks: whatever it opens (a D-Bus
// connection, a listening socket, a DNS-SD registration) is closed again before it returns.
// They may block; the caller bounds them.

// Whether Avahi answers and `name` can be published as a `type` service: registered for a moment
// and withdrawn. Waits at most `limit` for the outcome.
CheckLine probeDnsSd(const std::string& name, const std::string& type,
                     std::chrono::milliseconds limit);

// A free TCP port on an address other than loopback, which a tablet on the network can reach.
CheckLine probeTcpPort();

// The accessibility bus and its switch, for the Pro Tools commands.
CheckLine probeAccessibility(bool sessionBus);

// Where a desktop shows the agent: a panel that hosts status items, an XEmbed tray, or
// notifications. Outside a graphical session: the terminal or the log.
CheckLine probeDesktop(bool display, bool sessionBus, const std::string& currentDesktop);

// Another copy of the agent running for this user: its process id and program.
CheckLine probeRunningAgent(const std::string& programName);

}  // namespace platform::linux_backend
