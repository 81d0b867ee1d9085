#include "protools/pro_tools_lookup.hpp"

#include <algorithm>
#include <string_view>

#include "protools/fail_reasons.hpp"

namespace protools {
namespace {

constexpr std::string_view bundlePrefix = "com.avid.protools";

char asciiLower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Bundle identifiers are ASCII reverse-DNS names, so ASCII case folding is the whole story.
bool isProTools(std::string_view bundleIdentifier) {
    return bundleIdentifier.size() >= bundlePrefix.size() &&
           std::equal(bundlePrefix.begin(), bundlePrefix.end(), bundleIdentifier.begin(),
                      [](char wanted, char c) { return wanted == asciiLower(c); });
}

}  // namespace

platform::Result<ProToolsApplication> findProTools(platform::Accessibility& ax) {
    for (const auto& app : ax.runningApplications()) {
        if (!isProTools(app.bundleIdentifier.value_or(std::string())))
            continue;
        ProToolsApplication proTools{app.processIdentifier,
                                     ax.applicationElement(app.processIdentifier)};
        ax.setMessagingTimeout(proTools.element, messagingTimeoutSeconds);
        return proTools;
    }
    return reasons::fail(reasons::protools);
}

}  // namespace protools
