#include "app/desktop_entry.hpp"

#include <gtest/gtest.h>

namespace {

using Arguments = std::vector<std::string>;

struct ExecCase {
    const char* name;
    Arguments arguments;
    std::string value;  // as written in the file
};

class DesktopExecTest : public testing::TestWithParam<ExecCase> {};

TEST_P(DesktopExecTest, WritesTheQuotedValue) {
    EXPECT_EQ(app::desktopExecValue(GetParam().arguments), GetParam().value);
}

TEST_P(DesktopExecTest, ReadsTheArgumentsBack) {
    EXPECT_EQ(app::desktopExecArguments(GetParam().value), GetParam().arguments);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DesktopExecTest,
    testing::Values(
        ExecCase{"plain", {"/opt/v"}, "\"/opt/v\""},
        ExecCase{"spaces and letters",
                 {"/home/zoë/Velmora by Brisvane/Brisvane Velmora"},
                 "\"/home/zoë/Velmora by Brisvane/Brisvane Velmora\""},
        // Quoting escapes are themselves escaped as a string value: \\$ in the file.
        ExecCase{"quoting characters", {"/a\"b`c$d"}, "\"/a\\\\\"b\\\\`c\\\\$d\""},
        // A backslash is escaped once for the quoting and once more for the string value.
        ExecCase{"backslash", {"/a\\b"}, "\"/a\\\\\\\\b\""},
        ExecCase{"percent sign", {"/100%/x"}, "\"/100%%/x\""},
        ExecCase{"line break and tab", {"/a\nb\tc"}, "\"/a\\nb\\tc\""},
        ExecCase{"two arguments", {"/x", "-v"}, "\"/x\" \"-v\""},
        ExecCase{"empty argument", {"/x", ""}, "\"/x\" \"\""}, ExecCase{"none", {}, ""}),
    [](const auto& param_info) {
        std::string name = param_info.param.name;
        for (char& c : name) {
            if (!std::isalnum(static_cast<unsigned char>(c)))
                c = '_';
        }
        return name;
    });

TEST(DesktopExecArguments, ReadsValuesWrittenByOthers) {
    EXPECT_EQ(app::desktopExecArguments("/usr/bin/velmora"), (Arguments{"/usr/bin/velmora"}));
    EXPECT_EQ(app::desktopExecArguments("  /x   -a  "), (Arguments{"/x", "-a"}));
    EXPECT_EQ(app::desktopExecArguments("/x\\s-a"), (Arguments{"/x", "-a"}));
    EXPECT_EQ(app::desktopExecArguments("/x 50%%"), (Arguments{"/x", "50%"}));
    EXPECT_EQ(app::desktopExecArguments("/x %U"), (Arguments{"/x", "%U"}));
    // A single backslash before a quoting character is read the same way.
    EXPECT_EQ(app::desktopExecArguments("\"/a\\$b\""), (Arguments{"/a$b"}));
}

TEST(DesktopExecArguments, RefusesIllFormedValues) {
    for (const std::string value : {"\"/unterminated", "\"/a\"b", "/a\"b\"", "\"/a\\qb\"", "/x\\"})
        EXPECT_FALSE(app::desktopExecArguments(value).has_value()) << value;
}

TEST(DesktopEntryValue, FindsTheKeyInTheEntryGroup) {
    const std::string entry =
        "# comment\n\n[Desktop Entry]\r\nType=Application\nExec = /a b \nName[de]=x\n"
        "[Desktop Action Other]\nExec=/other\n";
    EXPECT_EQ(app::desktopEntryValue(entry, "Exec"), "/a b");
    EXPECT_EQ(app::desktopEntryValue(entry, "Type"), "Application");
    EXPECT_EQ(app::desktopEntryValue(entry, "Name"), std::nullopt);
    EXPECT_EQ(app::desktopEntryValue(entry, "Hidden"), std::nullopt);
}

TEST(DesktopEntryValue, RefusesEntriesThatAreNotWellFormed) {
    for (const std::string entry : {
             "",
             "Exec=/x\n",                                   // key before any group
             "[Desktop Entry]\nExec=/x\nnot a key line\n",  // stray line
             "[Desktop Entry]\nExec=/x\nExec=/y\n",         // key twice
             "[Desktop Entry\nExec=/x\n",                   // unclosed group
             "[Desktop Entry]\n=/x\n",                      // empty key
             "[Desktop Entry]\nExec=/x\n[Desktop Entry]\nExec=/y\n",
             "[Other]\nExec=/x\n",
         })
        EXPECT_FALSE(app::desktopEntryValue(entry, "Exec").has_value()) << entry;
}

}  // namespace
