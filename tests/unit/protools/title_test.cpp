#include "protools/title.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <string>

namespace {

struct Case {
    const char* name;
    std::string title;
    std::string expected;
};

class NormalisedTitleTest : public testing::TestWithParam<Case> {};

TEST_P(NormalisedTitleTest, KeepsOnlyLowercasedLetters) {
    EXPECT_EQ(protools::normalisedTitle(GetParam().title), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NormalisedTitleTest,
    testing::Values(Case{"spaces go", "Main Counter", "maincounter"},
                    Case{"punctuation and runs of spaces go", "Loop  Record...", "looprecord"},
                    Case{"digits go", "Timecode 2", "timecode"},
                    Case{"symbols go", "Feet+Frames", "feetframes"},
                    Case{"brackets go", "Timecode (frames)", "timecodeframes"},
                    Case{"empty", "", ""}, Case{"nothing but non-letters", " 1+2=3 ... ", ""},
                    Case{"accented Latin kept and lowercased", "Réglage ÇA ÉTÉ", "réglageçaété"},
                    Case{"Greek", "Κύριος ΜΕΤΡΗΤΉΣ", "κύριοςμετρητήσ"},
                    Case{"Cyrillic", "Главный Счётчик", "главныйсчётчик"},
                    Case{"Chinese, with its digit-free label", "主计数器 2", "主计数器"},
                    Case{"Japanese with the prolonged sound mark (a letter)", "メインカウンター",
                         "メインカウンター"},
                    Case{"titlecase digraph", "\u01C5", "\u01C6"},
                    Case{"four-byte letter lowercased", "\U00010400", "\U00010428"},
                    Case{"Arabic-Indic digits are not letters", "Take \u0663\u0664", "take"},
                    Case{"Devanagari digits are not letters", "\u0966\u0967", ""},
                    Case{"fullwidth digits are not letters", "\uFF11\uFF12x", "x"},
                    Case{"roman numerals are numbers, not letters", "Act \u216B", "act"},
                    Case{"circled letters are symbols", "\u24B6b", "b"},
                    Case{"no-break and ideographic spaces go", "a\u00A0b\u3000c", "abc"},
                    Case{"a combining accent is not a letter", "e\u0301", "e"},
                    Case{"ill-formed byte goes, letters around it stay",
                         "Lo\xff"
                         "op",
                         "loop"},
                    Case{"truncated sequence goes", "ab\xe2\x80", "ab"},
                    Case{"overlong encoding is not decoded", "\xc1\x81x", "x"},
                    Case{"encoded surrogate is not decoded", "\xed\xa0\x80x", "x"},
                    Case{"beyond U+10FFFF is not decoded", "\xf4\x90\x80\x80x", "x"},
                    Case{"nul and control characters go", std::string("a\0b\x1b[c", 6), "abc"}),
    [](const auto& paramInfo) {
        std::string name = paramInfo.param.name;
        for (char& c : name) {
            if (!std::isalnum(static_cast<unsigned char>(c)))
                c = '_';
        }
        return name;
    });

}  // namespace
