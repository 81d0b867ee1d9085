#include "protools/trust_check.hpp"

#include "protools/fail_reasons.hpp"

namespace protools {

platform::Result<void> quietTrustCheck(platform::Accessibility& ax) {
    if (!ax.isProcessTrusted())
        return reasons::fail(reasons::accessibility);
    return {};
}

platform::Result<void> promptingTrustCheck(platform::Accessibility& ax) {
    if (ax.isProcessTrusted())
        return {};
    // Only the prompt matters here; whatever it answers, this attempt fails.
    static_cast<void>(ax.isProcessTrustedWithPrompt());
    return reasons::fail(reasons::accessibility);
}

}  // namespace protools
