#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace integration {

// The built agent's program inside its bundle.
inline const std::string agentPath = VELMORA_BUNDLE_DIR "/Contents/MacOS/Brisvane Velmora";
// The bundle's icons, as the agent finds them.
inline const std::string iconFolder = VELMORA_BUNDLE_DIR "/Contents/Resources/icons";

// True when the tests run in CI, where a missing service is a failure rather than a skip.
bool inCi();

// The whole text of the file at `path`; empty when there is none.
std::string fileText(const std::string& path);

// Checks `condition` every `step` until it holds or `limit` has passed; whether it held.
bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit,
               std::chrono::milliseconds step = std::chrono::milliseconds(20));

// Held from the first call until the process ends. JACK keeps port metadata in one store per
// user that all servers share, keyed by port ids each server hands out afresh, so a client
// leaving one server can take another server's port properties with it. Only one test process
// of the user at a time has a JACK client, then, in any build folder and any run. ctest
// orders the tests of one run itself; this orders those of runs side by side. Test processes
// that ctest marks as having a JACK client (VELMORA_TEST_HOLDS_JACK) take it as they start.
void holdJackLock();

}  // namespace integration
