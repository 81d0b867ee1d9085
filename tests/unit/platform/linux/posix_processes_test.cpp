#include "platform/linux/posix_processes.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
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

TEST_F(PosixProcessesTest, MissingProgramFailsWithAReadableReason) {
    const std::string program = folder / "no such program";
    const auto launched = processes.launch(program, {});
    ASSERT_FALSE(launched.ok());
    EXPECT_EQ(launched.fail().reason, "No such file or directory: " + program);
}

TEST_F(PosixProcessesTest, ProgramThatIsNotExecutableFails) {
    folder.write("plain.txt", "text");
    const auto launched = processes.launch(folder / "plain.txt", {});
    ASSERT_FALSE(launched.ok());
    EXPECT_EQ(launched.fail().reason, "Permission denied: " + (folder / "plain.txt"));
}

}  // namespace
