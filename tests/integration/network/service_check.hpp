#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace integration {

// True when the Avahi daemon answers on the system bus this process sees.
bool avahiAnswers();

inline bool inCi() {
    const char* ci = std::getenv("CI");
    return ci != nullptr && std::string(ci) == "true";
}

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
