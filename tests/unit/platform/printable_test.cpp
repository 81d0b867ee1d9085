#include "platform/printable.hpp"

#include <gtest/gtest.h>

namespace {

struct PrintableCase {
    const char* name;
    std::string input;
    std::string expected;
};

class PrintableTest : public testing::TestWithParam<PrintableCase> {};

TEST_P(PrintableTest, MakesControlCharactersVisible) {
    EXPECT_EQ(platform::printable(GetParam().input), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PrintableTest,
    testing::Values(
        PrintableCase{"plain", "iPad Pro", "iPad Pro"},
        PrintableCase{"accented letters kept", "Zoë’s iPad", "Zoë’s iPad"},
        PrintableCase{"newline cannot forge a log line", "a\niPad connected: x",
                      "a\\niPad connected: x"},
        PrintableCase{"escape sequence", "\x1b[2Jx", "\\x1b[2Jx"},
        PrintableCase{"carriage return and tab", "a\rb\tc", "a\\rb\\tc"},
        PrintableCase{"backslash doubled so escapes stay unambiguous", "a\\n", "a\\\\n"},
        PrintableCase{"nul and del", std::string("a\0b\x7f", 4), "a\\x00b\\x7f"},
        PrintableCase{"C1 control (CSI)",
                      "\xc2\x9b"
                      "2J",
                      "\\u009b2J"},
        PrintableCase{"ill-formed byte",
                      "a\xff"
                      "b",
                      "a\\xffb"},
        PrintableCase{"truncated sequence", "a\xe2\x80", "a\\xe2\\x80"},
        PrintableCase{"overlong encoding", "\xc0\xaf", "\\xc0\\xaf"},
        PrintableCase{"surrogate encoded", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
        PrintableCase{"four-byte letter kept", "\xf0\x9d\x90\x80", "\xf0\x9d\x90\x80"},
        PrintableCase{"replacement character kept", "\xef\xbf\xbd", "\xef\xbf\xbd"},
        // A right-to-left override would show "iPad (evil)" as "iPad )live(".
        PrintableCase{"right-to-left override", "iPad \u202e(evil)", "iPad \\u202e(evil)"},
        PrintableCase{"every bidirectional control",
                      "\u061c\u200e\u200f\u202a\u202b\u202c\u202d\u202e\u2066\u2067"
                      "\u2068\u2069",
                      "\\u061c\\u200e\\u200f\\u202a\\u202b\\u202c\\u202d\\u202e\\u2066"
                      "\\u2067\\u2068\\u2069"},
        // Each would end a menu row or a log line where the name chose.
        PrintableCase{"every line and paragraph separator", "a\n\v\f\rb\u0085c\u2028d\u2029e",
                      "a\\n\\x0b\\x0c\\rb\\u0085c\\u2028d\\u2029e"},
        PrintableCase{"hyphenation point before the separators kept", "a\u2027b", "a\u2027b"},
        PrintableCase{"neighbours of the bidirectional controls kept",
                      "\u061b\u200d\u202f\u2065\u206a\u00a0",
                      "\u061b\u200d\u202f\u2065\u206a\u00a0"},
        PrintableCase{"Arabic and Hebrew letters kept", "\u0645\u05d0", "\u0645\u05d0"}),
    [](const auto& param_info) {
        std::string name = param_info.param.name;
        for (char& c : name) {
            if (!std::isalnum(static_cast<unsigned char>(c)))
                c = '_';
        }
        return name;
    });

}  // namespace
