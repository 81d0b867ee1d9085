#include "platform/linux/files/plist_defaults.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "platform/property_list.hpp"
#include "support/temporary_folder.hpp"

namespace {

using platform::linux_backend::defaultsPath;
using platform::linux_backend::PlistDefaults;

std::string plist(const std::string& body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n" + body +
           "\n</plist>\n";
}

TEST(PlistDefaults, MissingFileAndMissingKeyReadAsZero) {
    testing_support::TemporaryFolder folder;
    PlistDefaults defaults(folder / "velmora/defaults.plist");
    EXPECT_EQ(defaults.integerForKey("sourceID"), 0);
    folder.write("velmora/defaults.plist",
                 plist("<dict><key>other</key><integer>5</integer></dict>"));
    EXPECT_EQ(defaults.integerForKey("sourceID"), 0);
}

TEST(PlistDefaults, WrittenValuesReadBackAcrossInstancesAndCreateTheFolder) {
    testing_support::TemporaryFolder folder;
    const std::string path = folder / "config/velmora/defaults.plist";
    {
        PlistDefaults defaults(path);
        defaults.setInteger(-1234567, "sourceID");
        defaults.setInteger(INT64_MAX, "destinationID");
        defaults.setInteger(-42, "sourceID");
    }
    PlistDefaults again(path);
    EXPECT_EQ(again.integerForKey("sourceID"), -42);
    EXPECT_EQ(again.integerForKey("destinationID"), INT64_MAX);

    // The file is a property list other tools can read.
    const auto parsed = platform::readPropertyList(path);
    ASSERT_TRUE(parsed);
    ASSERT_NE(parsed.value().find("sourceID"), nullptr);
    EXPECT_EQ(*parsed.value().find("sourceID")->integer(), -42);
}

TEST(PlistDefaults, WritingOneKeyKeepsTheOthers) {
    testing_support::TemporaryFolder folder;
    folder.write("defaults.plist", plist("<dict><key>keep</key><string>me</string>"
                                         "<key>sourceID</key><integer>1</integer></dict>"));
    PlistDefaults defaults(folder / "defaults.plist");
    defaults.setInteger(2, "sourceID");
    const auto parsed = platform::readPropertyList(folder / "defaults.plist");
    ASSERT_TRUE(parsed);
    ASSERT_NE(parsed.value().find("keep"), nullptr);
    EXPECT_EQ(*parsed.value().find("keep")->string(), "me");
    EXPECT_EQ(*parsed.value().find("sourceID")->integer(), 2);
}

struct ValueCase {
    const char* name;
    const char* element;
    std::int64_t expected;
};

class PlistDefaultsValueTest : public testing::TestWithParam<ValueCase> {};

TEST_P(PlistDefaultsValueTest, ReadsStoredValuesAsIntegers) {
    testing_support::TemporaryFolder folder;
    folder.write("defaults.plist",
                 plist(std::string("<dict><key>sourceID</key>") + GetParam().element + "</dict>"));
    PlistDefaults defaults(folder / "defaults.plist");
    EXPECT_EQ(defaults.integerForKey("sourceID"), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Values, PlistDefaultsValueTest,
    testing::Values(ValueCase{"integer", "<integer>-5</integer>", -5},
                    ValueCase{"large_integer", "<integer>4294967295</integer>", 4294967295},
                    ValueCase{"real", "<real>12.9</real>", 12},
                    ValueCase{"huge_real", "<real>1e300</real>", 9223372036854774784},
                    ValueCase{"true", "<true/>", 1}, ValueCase{"false", "<false/>", 0},
                    ValueCase{"text", "<string> 77abc</string>", 77},
                    ValueCase{"not_a_number", "<string>abc</string>", 0},
                    ValueCase{"array", "<array><integer>3</integer></array>", 0}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(PlistDefaults, MalformedFileReadsAsZeroAndIsReplacedOnWrite) {
    testing_support::TemporaryFolder folder;
    folder.write("defaults.plist", "not a property list");
    PlistDefaults defaults(folder / "defaults.plist");
    EXPECT_EQ(defaults.integerForKey("sourceID"), 0);
    defaults.setInteger(9, "sourceID");
    EXPECT_EQ(defaults.integerForKey("sourceID"), 9);
}

// What cannot be read is not replaced by a file holding one key.
TEST(PlistDefaults, AFolderInTheWayOfTheFileLeavesEverythingAsItWas) {
    testing_support::TemporaryFolder folder;
    folder.write("defaults.plist/inside", "x");
    PlistDefaults defaults(folder / "defaults.plist");
    defaults.setInteger(9, "sourceID");
    EXPECT_EQ(defaults.integerForKey("sourceID"), 0);
    EXPECT_EQ(folder.read("defaults.plist/inside"), "x");
}

TEST(DefaultsPath, IsInsideTheConfigurationFolder) {
    EXPECT_EQ(defaultsPath("/x/conf"), "/x/conf/velmora/defaults.plist");
    EXPECT_EQ(defaultsPath(""), std::nullopt);
}

}  // namespace
