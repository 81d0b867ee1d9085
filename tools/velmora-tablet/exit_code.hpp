#pragma once

namespace tablet {

// What the tool's exit status tells a script or a test.
enum ExitCode : int {
    exitOk = 0,
    exitUsage = 1,              // bad arguments or a bad script line
    exitUnreachable = 2,        // service not found, or no connection
    exitExpectationFailed = 3,  // an expect did not match or timed out
    exitConnectionLost = 4,     // the script sent after the agent had closed
    exitNoDnsSd = 5,            // the Avahi daemon cannot be reached
};

}  // namespace tablet
