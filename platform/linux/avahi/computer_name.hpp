#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform::linux_backend {

// The PRETTY_HOSTNAME value of a machine-info file's text (shell-style assignment, optionally
// quoted), or nothing when it is not set or empty.
std::optional<std::string> prettyHostnameFrom(std::string_view machineInfo);

// The computer's name as users know it: the pretty host name when one is set, else the host
// name; nothing when neither can be read. Always well-formed UTF-8 (U+FFFD for each ill-formed
// part), since it goes to tablets in `hello` and to DNS-SD, which refuses anything else.
std::optional<std::string> computerName(const std::string& machineInfoPath = "/etc/machine-info");

}  // namespace platform::linux_backend
