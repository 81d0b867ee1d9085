#pragma once

#include <gtest/gtest.h>

#include <string>

#include "integration/common.hpp"

namespace integration {

// True when the Avahi daemon answers on the system bus this process sees.
bool avahiAnswers();

}  // namespace integration

// Skips a test whose service is missing when run by hand; in CI a missing service fails it.
#define VELMORA_REQUIRE_AVAHI()                                                          \
    do {                                                                                 \
        if (!integration::avahiAnswers()) {                                              \
            if (integration::inCi())                                                     \
                FAIL() << "no Avahi daemon: run the tests through "                      \
                          "scripts/services/avahi-netns run -- ...";                     \
            GTEST_SKIP() << "no Avahi daemon (scripts/services/avahi-netns run -- ...)"; \
        }                                                                                \
    } while (false)
