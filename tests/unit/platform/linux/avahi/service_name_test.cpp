#include "platform/linux/avahi/service_name.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using platform::linux_backend::serviceInstanceName;

TEST(ServiceNameTest, NamesThatFitAreKept) {
    const std::vector<std::string> names{"", "Mac", "Studio Mac", std::string(63, 'a'),
                                         "Jürgen’s MacBook Pro"};
    for (const auto& name : names) {
        EXPECT_EQ(serviceInstanceName(name), name);
    }
}

TEST(ServiceNameTest, LongNamesAreCutAtAWholeCharacter) {
    struct Case {
        const char* name;
        std::string input;
        std::string expected;
    };
    const std::string ascii62(62, 'a');
    const Case cases[] = {
        {"ascii", std::string(100, 'b'), std::string(63, 'b')},
        // "é" is two bytes: at 62 + 2 it would end at byte 64, so it goes.
        {"two-byte letter across the limit", ascii62 + "é" + "z", ascii62},
        // "’" is three bytes; 61 + 3 = 64.
        {"three-byte mark across the limit", std::string(61, 'a') + "’tail", std::string(61, 'a')},
        {"four-byte character that just fits", std::string(59, 'a') + "\xF0\x9F\x8E\xB9" + "x",
         std::string(59, 'a') + "\xF0\x9F\x8E\xB9"},
    };
    for (const auto& c : cases) {
        const std::string cut = serviceInstanceName(c.input);
        EXPECT_EQ(cut, c.expected) << c.name;
        EXPECT_LE(cut.size(), 63u) << c.name;
    }
}

}  // namespace
