#include "protools/title.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <string>

namespace {

struct TitleCase {
    const char* name;
    std::string title;
    std::string expected;
};

class NormalisedTitleTest : public testing::TestWithParam<TitleCase> {};

TEST_P(NormalisedTitleTest, KeepsOnlyLowercasedLetters) {
    EXPECT_EQ(protools::normalisedTitle(GetParam().title), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NormalisedTitleTest,
    testing::Values(
        TitleCase{"spaces go", "Main Counter", "maincounter"},
        TitleCase{"punctuation and runs of spaces go", "Loop  Record...", "looprecord"},
        TitleCase{"digits go", "Timecode 2", "timecode"},
        TitleCase{"symbols go", "Feet+Frames", "feetframes"},
        TitleCase{"brackets go", "Timecode (frames)", "timecodeframes"}, TitleCase{"empty", "", ""},
        TitleCase{"nothing but non-letters", " 1+2=3 ... ", ""},
        TitleCase{"accented Latin kept and lowercased", "Réglage ÇA ÉTÉ", "réglageçaété"},
        TitleCase{"Greek", "Κύριος ΜΕΤΡΗΤΉΣ", "κύριοςμετρητήσ"},
        TitleCase{"Cyrillic", "Главный Счётчик", "главныйсчётчик"},
        TitleCase{"Chinese, with its digit-free label", "主计数器 2", "主计数器"},
        TitleCase{"Japanese with the prolonged sound mark (a letter)", "メインカウンター",
                  "メインカウンター"},
        TitleCase{"titlecase digraph", "\u01C5", "\u01C6"},
        TitleCase{"four-byte letter lowercased", "\U00010400", "\U00010428"},
        TitleCase{"Arabic-Indic digits are not letters", "Take \u0663\u0664", "take"},
        TitleCase{"Devanagari digits are not letters", "\u0966\u0967", ""},
        TitleCase{"fullwidth digits are not letters", "\uFF11\uFF12x", "x"},
        TitleCase{"roman numerals are numbers, not letters", "Act \u216B", "act"},
        TitleCase{"circled letters are symbols", "\u24B6b", "b"},
        TitleCase{"no-break and ideographic spaces go", "a\u00A0b\u3000c", "abc"},
        TitleCase{"a combining accent is not a letter", "e\u0301", "e"},
        TitleCase{"ill-formed byte goes, letters around it stay",
                  "Lo\xff"
                  "op",
                  "loop"},
        TitleCase{"truncated sequence goes", "ab\xe2\x80", "ab"},
        TitleCase{"overlong encoding is not decoded", "\xc1\x81x", "x"},
        TitleCase{"encoded surrogate is not decoded", "\xed\xa0\x80x", "x"},
        TitleCase{"beyond U+10FFFF is not decoded", "\xf4\x90\x80\x80x", "x"},
        TitleCase{"nul and control characters go", std::string("a\0b\x1b[c", 6), "abc"}),
    [](const auto& paramInfo) {
        std::string name = paramInfo.param.name;
        for (char& c : name) {
            if (!std::isalnum(static_cast<unsigned char>(c)))
                c = '_';
        }
        return name;
    });

}  // namespace
