#pragma once

#include <cstdint>

#include "platform/accessibility.hpp"
#include "platform/result.hpp"

namespace protools {

// How long any one request to Pro Tools may take: a hung Pro Tools makes an operation slow
// and then fail, instead of blocking the accessibility queue for good.
inline constexpr float messagingTimeoutSeconds = 1.5f;

struct ProToolsApplication {
    std::int32_t processIdentifier = 0;
    platform::AxElement element;
};

// The first running application whose bundle identifier starts with "com.avid.protools" (any
// case), with the messaging timeout set on its element; fails with "protools". Only the first
// match is ever used, even when it later turns out to lack what an operation wants.
platform::Result<ProToolsApplication> findProTools(platform::Accessibility& ax);

}  // namespace protools
