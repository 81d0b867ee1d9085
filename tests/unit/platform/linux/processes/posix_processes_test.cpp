#include "platform/linux/processes/posix_processes.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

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
