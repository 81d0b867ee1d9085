#include "platform/linux/processes/posix_processes.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <thread>

#include "support/temporary_folder.hpp"

namespace {

class PosixProcessesTest : public testing::Test {
  protected:
    std::string waitFor(const std::string& relative) const {
        for (int i = 0; i < 500 && !folder.exists(relative); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return folder.read(relative);
    }

    testing_support::TemporaryFolder folder;
    platform::linux_backend::PosixProcesses processes;
};

TEST_F(PosixProcessesTest, StartsTheProgramDetachedWithItsArguments) {
    // Reports its arguments, whether it leads its own session, and where its input and its error
    // output go (its output is the report).
    const std::string report = folder / "report.txt";
    folder.write("Velmora Zoë.app/Contents/MacOS/Brisvane Velmora",
                 "#!/bin/sh\n"
                 "{ printf '%s|' \"$@\"; echo\n"
                 "  [ \"$(cut -d' ' -f6 /proc/$$/stat)\" = \"$$\" ] && echo leader\n"
                 "  readlink /proc/$$/fd/0; readlink /proc/$$/fd/2; } > \"" +
                     report + ".tmp\"\nmv \"" + report + ".tmp\" \"" + report + "\"\n");
    const std::string program = folder / "Velmora Zoë.app/Contents/MacOS/Brisvane Velmora";
    ::chmod(program.c_str(), 0755);

    ASSERT_TRUE(processes.launch(program, {"-n", "two words", ""}).ok());
    EXPECT_EQ(waitFor("report.txt"), "-n|two words||\nleader\n/dev/null\n/dev/null\n");
}

TEST_F(PosixProcessesTest, TheProgramInheritsNoDescriptorButItsStandardOnes) {
    // A descriptor without close-on-exec, as a listening socket or a library's connection
    // may be.
    // Numbered high, above the few a shell opens for itself.
    const int opened = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(opened, 0);
    const int inherited = ::fcntl(opened, F_DUPFD, 300);
    ::close(opened);
    ASSERT_GE(inherited, 300);
    const std::string report = folder / "report.txt";
    const std::string descriptor = "/proc/$$/fd/" + std::to_string(inherited);
    std::string probe = "#!/bin/sh\n";
    probe += "if [ -e " + descriptor + " ]; then r=open; else r=closed; fi\n";
    probe += "echo $r > '" + report + ".tmp'\n";
    probe += "mv '" + report + ".tmp' '" + report + "'\n";
    folder.write("probe", probe);
    ::chmod((folder / "probe").c_str(), 0755);

    const auto launched = processes.launch(folder / "probe", {});
    ::close(inherited);
    ASSERT_TRUE(launched.ok());
    EXPECT_EQ(waitFor("report.txt"), "closed\n");
}

// Sets a variable for the rest of the test and puts back what was there.
class ChangedVariable {
  public:
    ChangedVariable(const char* name, const char* value) : name_(name) {
        if (const char* before = std::getenv(name))
            before_ = before;
        ::setenv(name, value, 1);
    }
    ChangedVariable(const ChangedVariable&) = delete;
    ChangedVariable& operator=(const ChangedVariable&) = delete;
    ~ChangedVariable() {
        if (before_)
            ::setenv(name_, before_->c_str(), 1);
        else
            ::unsetenv(name_);
    }

  private:
    const char* name_;
    std::optional<std::string> before_;
};

TEST_F(PosixProcessesTest, TheProgramGetsTheEnvironmentWeWereStartedWithNotOurOwnSettings) {
    // As the agent keeps its own windows off the accessibility bus once it runs: the settings
    // program it starts must stay on it.
    const ChangedVariable bridge("NO_AT_BRIDGE", "set by the agent");
    const ChangedVariable own("VELMORA_SET_WHILE_RUNNING", "1");
    const std::string report = folder / "environment.txt";
    ASSERT_TRUE(
        processes.launch("/bin/sh", {"-c", "env > \"$0.tmp\" && mv \"$0.tmp\" \"$0\"", report})
            .ok());
    std::vector<std::string> seen;
    std::istringstream lines(waitFor("environment.txt"));
    for (std::string line; std::getline(lines, line);)
        seen.push_back(line);
    ASSERT_FALSE(seen.empty());

    const auto has = [&](const std::string& entry) {
        return std::find(seen.begin(), seen.end(), entry) != seen.end();
    };
    EXPECT_FALSE(has("NO_AT_BRIDGE=set by the agent"));
    EXPECT_FALSE(has("VELMORA_SET_WHILE_RUNNING=1"));
    for (const std::string& entry : platform::linux_backend::startEnvironment()) {
        // The shell keeps these itself; `env` prints a value with a line break over lines.
        const std::string name = entry.substr(0, entry.find('='));
        if (name != "PWD" && name != "OLDPWD" && name != "SHLVL" && name != "_" &&
            entry.find('\n') == std::string::npos) {
            EXPECT_TRUE(has(entry)) << entry;
        }
    }
}

TEST_F(PosixProcessesTest, MissingProgramFailsWithAReadableReason) {
    const std::string program = folder / "no such program";
    const auto launched = processes.launch(program, {});
    ASSERT_FALSE(launched.ok());
    EXPECT_EQ(launched.fail().reason, program);
    EXPECT_EQ(launched.fail().error, std::errc::no_such_file_or_directory);
    EXPECT_EQ(platform::failureText(launched.fail()), "No such file or directory: " + program);
}

TEST_F(PosixProcessesTest, ProgramThatIsNotExecutableFails) {
    folder.write("plain.txt", "text");
    const auto launched = processes.launch(folder / "plain.txt", {});
    ASSERT_FALSE(launched.ok());
    EXPECT_EQ(launched.fail().reason, folder / "plain.txt");
    EXPECT_EQ(launched.fail().error, std::errc::permission_denied);
}

}  // namespace
