#pragma once

#include <sys/types.h>

#include <string>

namespace integration {

// What the built agent (process `pid`, its output in `outputFile`) has logged so far, wherever
// it went: its standard error, the system journal where the machine has one (read back with
// journalctl), or syslog's files.
std::string agentLog(pid_t pid, const std::string& outputFile);

}  // namespace integration
