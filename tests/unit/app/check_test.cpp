#include "app/check.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <sstream>
#include <thread>

#include "app/command_line.hpp"
#include "app/linux_install_profile.hpp"

namespace {

using platform::CheckLine;

TEST(CheckText, MarksEachLineAndGivesTheMendOnlyForWhatIsMissing) {
    EXPECT_EQ(app::checkText({"DNS-SD", true, "Avahi answers", "unused", true}),
              "✓ DNS-SD: Avahi answers");
    EXPECT_EQ(app::checkText({"DNS-SD", false, "no daemon", "systemctl start avahi-daemon", true}),
              "✗ DNS-SD: no daemon — fix: systemctl start avahi-daemon");
    EXPECT_EQ(app::checkText({"Agent", false, "not running", "", false}), "✗ Agent: not running");
}

TEST(CheckStatus, FailsOnlyWhenSomethingNeededIsMissing) {
    EXPECT_EQ(app::checkStatus({}), 0);
    EXPECT_EQ(app::checkStatus({{"a", true, "", "", true}, {"b", false, "", "", false}}), 0);
    EXPECT_EQ(app::checkStatus({{"a", false, "", "", true}, {"b", true, "", "", false}}), 1);
}

TEST(RunChecks, PrintsInTheGivenOrderAndReportsAProbeThatNeverAnswers) {
    auto release = std::make_shared<std::atomic<bool>>(false);
    std::vector<app::CheckProbe> probes{
        {"Slow", false,
         [] {
             std::this_thread::sleep_for(std::chrono::milliseconds(50));
             return CheckLine{"", true, "answered late", ""};
         }},
        {"Stuck", true,
         [release] {
             while (!*release)
                 std::this_thread::sleep_for(std::chrono::milliseconds(5));
             return CheckLine{"", true, "too late", ""};
         }},
        {"Quick", false,
         [] {
             return CheckLine{"", false, "missing", "install it"};
         }},
    };
    std::ostringstream out;
    const int status = app::runChecks(probes, out, std::chrono::milliseconds(1500));
    *release = true;
    EXPECT_EQ(out.str(),
              "✓ Slow: answered late\n"
              "✗ Stuck: no answer within 1 s\n"
              "✗ Quick: missing — fix: install it\n");
    EXPECT_EQ(status, 1);
}

struct LoginCase {
    const char* name;
    std::map<std::string, std::string> files;
    bool ok;
    const char* found;
};

class LoginEntryCheckTest : public testing::TestWithParam<LoginCase> {};

TEST_P(LoginEntryCheckTest, ReadsTheEntryWithoutWriting) {
    app::InstallPlace place{"/root",
                            "/home/u",
                            "/home/u/.config",
                            "/opt/Velmora.app",
                            "/opt/Velmora.app/Contents/MacOS/Brisvane Velmora",
                            "com.brisvane.velmora",
                            "/home/u/.local/share"};
    const auto& files = GetParam().files;
    const auto line = app::loginEntryCheck(
        app::LinuxInstallProfile(), place,
        [&](const std::string& path) -> std::optional<std::string> {
            const auto found = files.find(path);
            if (found == files.end())
                return std::nullopt;
            return found->second;
        },
        [](const std::string& path) { return path == "/usr/bin/velmora"; });
    EXPECT_EQ(line.ok, GetParam().ok);
    EXPECT_EQ(line.found, GetParam().found);
    EXPECT_EQ(line.mend.empty(), line.ok);
}

const std::string userEntry = "/home/u/.config/autostart/com.brisvane.velmora.desktop";

INSTANTIATE_TEST_SUITE_P(
    Entries, LoginEntryCheckTest,
    testing::Values(
        LoginCase{
            "None", {}, false, "none (/home/u/.config/autostart/com.brisvane.velmora.desktop)"},
        LoginCase{"StartsTheAgent",
                  {{userEntry, "[Desktop Entry]\nType=Application\nExec=/usr/bin/velmora\n"}},
                  true,
                  "/home/u/.config/autostart/com.brisvane.velmora.desktop starts /usr/bin/velmora"},
        LoginCase{"StartsAProgramThatIsGone",
                  {{userEntry, "[Desktop Entry]\nType=Application\nExec=/tmp/gone\n"}},
                  false,
                  "/home/u/.config/autostart/com.brisvane.velmora.desktop starts a program that "
                  "is not there"},
        LoginCase{"IllFormed",
                  {{userEntry, "garbage\n"}},
                  false,
                  "/home/u/.config/autostart/com.brisvane.velmora.desktop starts a program that "
                  "is not there"},
        LoginCase{"SwitchedOffForEveryone",
                  {{"/root/etc/xdg/autostart/com.brisvane.velmora.desktop", "[Desktop Entry]\n"}},
                  true,
                  "switched off for every user by "
                  "/root/etc/xdg/autostart/com.brisvane.velmora.desktop"}),
    [](const testing::TestParamInfo<LoginCase>& param) { return std::string(param.param.name); });

struct ArgumentsCase {
    std::vector<std::string> arguments;
    app::Command command;
};

class CommandLineTest : public testing::TestWithParam<ArgumentsCase> {};

TEST_P(CommandLineTest, TakesOneOptionAtMost) {
    EXPECT_EQ(app::parseArguments(GetParam().arguments), GetParam().command);
}

INSTANTIATE_TEST_SUITE_P(Arguments, CommandLineTest,
                         testing::Values(ArgumentsCase{{}, app::Command::run},
                                         ArgumentsCase{{"--check"}, app::Command::check},
                                         ArgumentsCase{{"--help"}, app::Command::help},
                                         ArgumentsCase{{"--version"}, app::Command::version},
                                         ArgumentsCase{{"--check", "--help"}, app::Command::wrong},
                                         ArgumentsCase{{"check"}, app::Command::wrong},
                                         ArgumentsCase{{""}, app::Command::wrong},
                                         ArgumentsCase{{"-psn_0_12345"}, app::Command::wrong}));

TEST(CommandLine, TheUsageLineNamesEveryOption) {
    EXPECT_EQ(app::usageLine("velmora"), "Usage: velmora [--check | --help | --version]");
    EXPECT_EQ(app::helpText("velmora").rfind(app::usageLine("velmora") + "\n", 0), 0u);
}

}  // namespace
