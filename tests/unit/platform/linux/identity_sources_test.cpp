#include <gtest/gtest.h>

#include "app/app_version.hpp"
#include "platform/linux/bundle_location.hpp"
#include "platform/linux/computer_name.hpp"

namespace {

using platform::linux_backend::bundleAround;
using platform::linux_backend::prettyHostnameFrom;

TEST(ComputerNameTest, PrettyHostnameIsReadFromMachineInfo) {
    struct Case {
        const char* text;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"PRETTY_HOSTNAME=Studio\n", "Studio"},
        {"CHASSIS=laptop\nPRETTY_HOSTNAME=\"Zoë's Mac Pro\"\n", "Zoë's Mac Pro"},
        {"PRETTY_HOSTNAME='Room 2'", "Room 2"},
        {"PRETTY_HOSTNAME=Mix\\ Room", "Mix Room"},
        {"PRETTY_HOSTNAME=\n", std::nullopt},
        {"PRETTY_HOSTNAME=\"\"\n", std::nullopt},
        {"CHASSIS=desktop\n", std::nullopt},
        {"", std::nullopt},
        {"# PRETTY_HOSTNAME=Commented\n", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(prettyHostnameFrom(c.text), c.expected) << c.text;
}

TEST(ComputerNameTest, FallsBackToTheHostNameWithoutMachineInfo) {
    const auto name = platform::linux_backend::computerName("/nonexistent/machine-info");
    ASSERT_TRUE(name);
    EXPECT_FALSE(name->empty());
}

TEST(BundleLocationTest, BundleIsThreeFoldersAboveAnExecutableInContentsMacOS) {
    EXPECT_EQ(bundleAround("/Applications/Velmora.app/Contents/MacOS/Brisvane Velmora").bundlePath,
              "/Applications/Velmora.app");
    EXPECT_EQ(bundleAround("/home/zoë/My Apps/V.app/Contents/MacOS/Brisvane Velmora").bundlePath,
              "/home/zoë/My Apps/V.app");
    EXPECT_EQ(bundleAround("/usr/local/bin/velmora").bundlePath, "/usr/local/bin");
}

TEST(AppVersionTest, ShortVersionStringOnlyWhenItIsText) {
    using platform::PropertyList;
    PropertyList withVersion;
    withVersion.set("CFBundleShortVersionString", "2.1");
    PropertyList withNumber;
    withNumber.set("CFBundleShortVersionString", std::int64_t{2});
    PropertyList empty;

    EXPECT_EQ(app::appVersionFrom(withVersion), "2.1");
    EXPECT_EQ(app::appVersionFrom(withNumber), "?");
    EXPECT_EQ(app::appVersionFrom(empty), "?");
    EXPECT_EQ(app::appVersionFrom(platform::Fail{"missing"}), "?");
    EXPECT_EQ(app::appVersionFrom(PropertyList(PropertyList::Array{})), "?");
}

}  // namespace
