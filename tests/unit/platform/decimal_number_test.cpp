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

struct DecimalCase {
    const char* name;
    std::string text;
    std::optional<double> expected;  // nullopt: refused
};

class DecimalNumberTest : public testing::TestWithParam<DecimalCase> {};

TEST_P(DecimalNumberTest, ReadsTheWholeText) {
    const auto& [name, text, expected] = GetParam();
    EXPECT_EQ(parseDecimalNumber(text), expected) << text;
}

constexpr double infinity = std::numeric_limits<double>::infinity();

INSTANTIATE_TEST_SUITE_P(
    Cases, DecimalNumberTest,
    testing::Values(
        DecimalCase{"integer", "3", 3.0}, DecimalCase{"fraction", "2.5", 2.5},
        DecimalCase{"negative", "-0.25", -0.25}, DecimalCase{"point first", ".5", 0.5},
        DecimalCase{"point last", "5.", 5.0}, DecimalCase{"exponent", "1.5E3", 1500.0},
        DecimalCase{"negative exponent", "25e-1", 2.5},
        DecimalCase{"signed exponent", "1e+2", 100.0},
        DecimalCase{"smallest normal", "2.2250738585072014e-308", 2.2250738585072014e-308},
        DecimalCase{"underflow reads as zero", "1e-400", 0.0},
        DecimalCase{"infinity", "inf", infinity},
        DecimalCase{"infinity spelled out", "Infinity", infinity},
        DecimalCase{"negative infinity", "-INF", -infinity},
        DecimalCase{"overflow", "1e400", std::nullopt}, DecimalCase{"empty", "", std::nullopt},
        DecimalCase{"sign only", "-", std::nullopt}, DecimalCase{"point only", ".", std::nullopt},
        DecimalCase{"plus sign", "+1", std::nullopt}, DecimalCase{"two signs", "--1", std::nullopt},
        DecimalCase{"leading space", " 1", std::nullopt},
        DecimalCase{"trailing space", "1 ", std::nullopt},
        DecimalCase{"decimal comma", "2,5", std::nullopt},
        DecimalCase{"hexadecimal", "0x10", std::nullopt},
        DecimalCase{"hexadecimal float", "0x1p3", std::nullopt},
        DecimalCase{"exponent without digits", "1e", std::nullopt},
        DecimalCase{"exponent without mantissa", "e5", std::nullopt},
        DecimalCase{"trailing letters", "1.5x", std::nullopt},
        DecimalCase{"embedded nul", std::string("1\0", 2), std::nullopt},
        DecimalCase{"nan with payload", "nan(1)", std::nullopt}),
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
