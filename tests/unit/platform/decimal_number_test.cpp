#include "platform/decimal_number.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>

namespace {

using platform::parseDecimalNumber;

struct Case {
    const char* name;
    std::string text;
    std::optional<double> expected;  // nullopt: refused
};

class DecimalNumberTest : public testing::TestWithParam<Case> {};

TEST_P(DecimalNumberTest, ReadsTheWholeText) {
    const auto& [name, text, expected] = GetParam();
    EXPECT_EQ(parseDecimalNumber(text), expected) << text;
}

constexpr double infinity = std::numeric_limits<double>::infinity();

INSTANTIATE_TEST_SUITE_P(
    Cases, DecimalNumberTest,
    testing::Values(
        Case{"integer", "3", 3.0}, Case{"fraction", "2.5", 2.5}, Case{"negative", "-0.25", -0.25},
        Case{"point first", ".5", 0.5}, Case{"point last", "5.", 5.0},
        Case{"exponent", "1.5E3", 1500.0}, Case{"negative exponent", "25e-1", 2.5},
        Case{"signed exponent", "1e+2", 100.0},
        Case{"smallest normal", "2.2250738585072014e-308", 2.2250738585072014e-308},
        Case{"underflow reads as zero", "1e-400", 0.0}, Case{"infinity", "inf", infinity},
        Case{"infinity spelled out", "Infinity", infinity},
        Case{"negative infinity", "-INF", -infinity}, Case{"overflow", "1e400", std::nullopt},
        Case{"empty", "", std::nullopt}, Case{"sign only", "-", std::nullopt},
        Case{"point only", ".", std::nullopt}, Case{"plus sign", "+1", std::nullopt},
        Case{"two signs", "--1", std::nullopt}, Case{"leading space", " 1", std::nullopt},
        Case{"trailing space", "1 ", std::nullopt}, Case{"decimal comma", "2,5", std::nullopt},
        Case{"hexadecimal", "0x10", std::nullopt}, Case{"hexadecimal float", "0x1p3", std::nullopt},
        Case{"exponent without digits", "1e", std::nullopt},
        Case{"exponent without mantissa", "e5", std::nullopt},
        Case{"trailing letters", "1.5x", std::nullopt},
        Case{"embedded nul", std::string("1\0", 2), std::nullopt},
        Case{"nan with payload", "nan(1)", std::nullopt}),
    [](const auto& param_info) {
        std::string name = param_info.param.name;
        for (char& c : name) {
            if (!std::isalnum(static_cast<unsigned char>(c)))
                c = '_';
        }
        return name;
    });

TEST(DecimalNumberTest, ReadsNotANumber) {
    for (const char* text : {"nan", "NaN", "-nan"}) {
        const auto value = parseDecimalNumber(text);
        ASSERT_TRUE(value) << text;
        EXPECT_TRUE(std::isnan(*value)) << text;
    }
}

// The decimal point is always ".", whatever locale the process runs in.
TEST(DecimalNumberTest, IgnoresTheProcessLocale) {
    const char* previous = std::setlocale(LC_NUMERIC, nullptr);
    const std::string saved = previous ? previous : "C";
    if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") == nullptr) {
        // scripts/install-deps generates it; by hand it may be missing.
        if (std::getenv("CI") != nullptr)
            FAIL() << "the de_DE.UTF-8 locale is missing";
        GTEST_SKIP() << "no locale with a decimal comma is installed";
    }
    ASSERT_EQ(std::localeconv()->decimal_point, std::string(","));
    EXPECT_EQ(parseDecimalNumber("2.5"), 2.5);
    EXPECT_EQ(parseDecimalNumber("1.5e3"), 1500.0);
    EXPECT_FALSE(parseDecimalNumber("2,5"));
    std::setlocale(LC_NUMERIC, saved.c_str());
}

}  // namespace
