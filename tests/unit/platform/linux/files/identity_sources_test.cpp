#include <gtest/gtest.h>

#include "app/app_version.hpp"
#include "platform/linux/avahi/computer_name.hpp"
#include "platform/linux/files/bundle_location.hpp"
#include "support/temporary_folder.hpp"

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

// The name goes out in `hello` and to DNS-SD, which refuses ill-formed UTF-8 every time.
TEST(ComputerNameTest, IllFormedNameIsDecodedWithReplacementCharacters) {
    struct Case {
        const char* name;
        std::string written;  // the PRETTY_HOSTNAME value, raw bytes
        std::string expected;
    };
    const Case cases[] = {
        {"well-formed", "Zo\xC3\xAB", "Zo\xC3\xAB"},
        {"Latin-1 byte", "Zo\xEB Mac", "Zo\xEF\xBF\xBD Mac"},
        {"truncated sequence", "Mac\xE2\x82", "Mac\xEF\xBF\xBD"},
        {"two stray continuations", "a\x80\x80z", "a\xEF\xBF\xBD\xEF\xBF\xBDz"},
        {"surrogate", "\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
    };
    testing_support::TemporaryFolder folder;
    for (const Case& c : cases) {
        folder.write("machine-info", "PRETTY_HOSTNAME=" + c.written + "\n");
        EXPECT_EQ(platform::linux_backend::computerName(folder / "machine-info"), c.expected)
            << c.name;
    }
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
