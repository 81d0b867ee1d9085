#include "platform/linux/jack/jack_port_ids.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace {

using platform::linux_backend::parsePortId;

TEST(JackPortIds, OnlyAWhole32BitDecimalNumberIsAnId) {
    struct Case {
        const char* text;
        std::optional<std::int32_t> id;
    };
    const Case cases[] = {
        {"123", 123},
        {"-5", -5},
        {"2147483647", 2147483647},
        {"-2147483648", -2147483647 - 1},
        {"2147483648", std::nullopt},
        {"12a", std::nullopt},
        {"", std::nullopt},
        {" 1", std::nullopt},
        {"+1", std::nullopt},
        {nullptr, std::nullopt},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.text != nullptr ? test.text : "(null)");
        EXPECT_EQ(parsePortId(test.text), test.id);
    }
}

}  // namespace
