#include "platform/result.hpp"

#include <gtest/gtest.h>

#include <system_error>

namespace {

using platform::Fail;

struct TextCase {
    const char* name;
    Fail fail;
    std::string text;
};

TEST(FailureTextTest, PutsTheSystemsMessageBeforeTheReason) {
    const std::error_code noSpace = std::make_error_code(std::errc::no_space_on_device);
    for (const TextCase& c : {
             TextCase{"a word alone", Fail{"menu"}, "menu"},
             TextCase{"a path and its error", Fail{"/x/y", noSpace},
                      "No space left on device: /x/y"},
             TextCase{"an error alone", Fail{"", noSpace}, "No space left on device"},
             TextCase{"nothing", Fail{}, ""},
         }) {
        EXPECT_EQ(platform::failureText(c.fail), c.text) << c.name;
    }
}

TEST(FailTest, EqualWhenReasonAndErrorAgree) {
    const Fail missing{"missing", std::make_error_code(std::errc::no_such_file_or_directory)};
    EXPECT_EQ(missing, missing);
    EXPECT_NE(missing, Fail{"missing"}) << "the error counts";
    EXPECT_NE(missing, (Fail{"missing", std::make_error_code(std::errc::not_a_directory)}));
    EXPECT_NE(missing, (Fail{"unreadable", missing.error}));
}

}  // namespace
