#include "bridge/utf8.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Utf8Case {
    std::string input;
    std::string expected;
};

std::string decode(const std::string& input) {
    const std::vector<std::uint8_t> bytes(input.begin(), input.end());
    return bridge::decodeUtf8Lossy(bytes);
}

const std::string fffd = "\xEF\xBF\xBD";

TEST(Utf8Test, DecodesWellFormedTextUnchanged) {
    for (const std::string text : {"", "ABC", "Zoë’s iPad", "\xF0\x9F\x8E\xB9 keys", "日本"}) {
        EXPECT_EQ(decode(text), text);
    }
}

TEST(Utf8Test, ReplacesEachMaximalIllFormedSubpart) {
    const std::vector<Utf8Case> cases{
        {"a\xFF"
         "b",
         "a" + fffd + "b"},
        {"\x80\x80", fffd + fffd},  // lone continuation bytes
        {"\xC0\xAF", fffd + fffd},  // overlong, never valid lead
        {"\xE2\x82", fffd},         // truncated at end
        {"\xE2\x82"
         "A",
         fffd + "A"},                                      // truncated before ASCII
        {"\xED\xA0\x80", fffd + fffd + fffd},              // surrogate
        {"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},   // above U+10FFFF
        {"\xF0\x9F\x8E", fffd},                            // truncated four-byte sequence
        {std::string("\x00", 1), std::string("\x00", 1)},  // NUL is well-formed
    };
    for (const auto& c : cases)
        EXPECT_EQ(decode(c.input), c.expected);
}

}  // namespace
