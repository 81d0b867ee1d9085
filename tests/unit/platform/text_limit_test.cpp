#include "platform/text_limit.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string times(std::size_t count, const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i)
        out += text;
    return out;
}

struct GraphemeCase {
    const char* name;
    std::string text;
    std::size_t maxCharacters;
    std::size_t maxBytes;
    std::string expected;
};

class ShortenedByGraphemeTest : public testing::TestWithParam<GraphemeCase> {};

TEST_P(ShortenedByGraphemeTest, Cuts) {
    const auto& c = GetParam();
    EXPECT_EQ(platform::shortenedByGrapheme(c.text, c.maxCharacters, c.maxBytes), c.expected);
}

const std::string accented = "e\u0301";           // e and a combining acute: 3 bytes
const std::string flag = "\U0001F1E9\U0001F1EA";  // two regional indicators: 8 bytes
const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467";  // 18 bytes
const std::string hangul = "\u1100\u1161\u11A8";  // one syllable of three jamo

INSTANTIATE_TEST_SUITE_P(
    Cases, ShortenedByGraphemeTest,
    testing::Values(
        GraphemeCase{"short_text_kept", "My iPad", 64, 1024, "My iPad"},
        GraphemeCase{"exactly_the_limit_kept", std::string(64, 'a'), 64, 1024,
                     std::string(64, 'a')},
        GraphemeCase{"one_more_is_cut", std::string(65, 'a'), 64, 1024, std::string(64, 'a') + "…"},
        GraphemeCase{"empty", "", 64, 1024, ""},
        GraphemeCase{"accent_stays_with_its_letter", times(5, accented), 3, 1024,
                     times(3, accented) + "…"},
        GraphemeCase{"accents_at_the_limit_kept", times(3, accented), 3, 1024, times(3, accented)},
        GraphemeCase{"flags_whole", times(4, flag), 3, 1024, times(3, flag) + "…"},
        GraphemeCase{"emoji_sequence_whole", "a" + times(3, family), 2, 1024, "a" + family + "…"},
        GraphemeCase{"hangul_jamo_syllable_whole", times(3, hangul), 2, 1024,
                     times(2, hangul) + "…"},
        GraphemeCase{"crlf_is_one_character", "a\r\nb\r\nc", 3, 1024, "a\r\nb…"},
        // 40 sequences of 18 bytes fill 720 bytes; the 41st would pass 730.
        GraphemeCase{"byte_bound_ends_between_characters", times(64, family), 64, 730,
                     times(40, family) + "…"},
        GraphemeCase{"byte_bound_keeps_multibyte_letters_whole", times(10, "\u00e9"), 10, 9,
                     times(4, "\u00e9") + "…"},
        // One letter with a thousand marks is one character of 2001 bytes.
        GraphemeCase{"one_giant_character_cut_between_code_points",
                     "a" + times(1000, "\u0301") + "b", 64, 10, "a" + times(4, "\u0301") + "…"},
        GraphemeCase{"a_64_KiB_name", std::string(65535, 'n'), 64, 1024,
                     std::string(64, 'n') + "…"}),
    [](const auto& paramInfo) { return std::string(paramInfo.param.name); });

TEST(Shortened, CutsAfterCodePoints) {
    EXPECT_EQ(platform::shortened("abc", 3), "abc");
    EXPECT_EQ(platform::shortened("abcd", 3), "abc…");
    EXPECT_EQ(platform::shortened("\u00e9\u00e9\u00e9\u00e9", 2), "\u00e9\u00e9…");
}

}  // namespace
