#pragma once

#include "platform/accessibility.hpp"
#include "platform/result.hpp"

namespace protools {

// Fails with "accessibility" when the process is not trusted. Never shows anything: for reads.
platform::Result<void> quietTrustCheck(platform::Accessibility& ax);

// Like the quiet check, but when the process is not trusted it first has the system show its
// permission prompt. It does not wait for the answer: the user repeats the command once granted.
// For operations that change something in Pro Tools.
platform::Result<void> promptingTrustCheck(platform::Accessibility& ax);

}  // namespace protools
