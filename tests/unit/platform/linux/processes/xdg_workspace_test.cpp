#include "platform/linux/processes/xdg_workspace.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/linux/processes/posix_processes.hpp"
#include "support/fake_processes.hpp"
#include "support/temporary_folder.hpp"

namespace {

using platform::linux_backend::XdgWorkspace;

class XdgWorkspaceTest : public testing::Test {
  protected:
    // An executable script at `relative` that writes its arguments to "opened.txt".
    std::string makeOpener(const std::string& relative) const {
        folder.write(relative, "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" + (folder / "opened.tmp") +
                                   "\"\nmv \"" + (folder / "opened.tmp") + "\" \"" +
                                   (folder / "opened.txt") + "\"\n");
        ::chmod((folder / relative).c_str(), 0755);
        return folder / relative;
    }

    // Waits for the detached opener to finish its work.
    std::string opened() const {
        for (int i = 0; i < 500 && !folder.exists("opened.txt"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return folder.read("opened.txt");
    }

    testing_support::TemporaryFolder folder;
};

TEST_F(XdgWorkspaceTest, OpensTheAddressWithXdgOpenFromTheSearchPath) {
    makeOpener("bin two/xdg-open");
    platform::linux_backend::PosixProcesses processes;
    XdgWorkspace workspace(processes, (folder / "empty") + ":" + (folder / "bin two"));
    const std::string address =
        "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility";
    EXPECT_TRUE(workspace.openURL(address));
    EXPECT_EQ(opened(), address + "\n");
}

TEST_F(XdgWorkspaceTest, WithoutXdgOpenNothingIsStartedAndNothingBreaks) {
    testing_support::FakeProcesses processes;
    XdgWorkspace workspace(processes, folder / "nothing here");
    EXPECT_FALSE(workspace.openURL("https://example.invalid/"));
    EXPECT_TRUE(processes.launched.empty());
}

TEST_F(XdgWorkspaceTest, FindSkipsWhatCannotBeRun) {
    folder.write("a/xdg-open", "not executable");
    std::filesystem::create_directories(folder / "b/xdg-open");
    const std::string runnable = makeOpener("c/xdg-open");
    const std::string path = ":" + (folder / "a") + "::" + (folder / "b") + ":" + (folder / "c");
    EXPECT_EQ(XdgWorkspace::find("xdg-open", path), runnable);
    EXPECT_EQ(XdgWorkspace::find("xdg-open", folder / "a"), "");
    EXPECT_EQ(XdgWorkspace::find("xdg-open", ""), "");
}

TEST_F(XdgWorkspaceTest, EmptySearchPathEntryIsNotTheCurrentFolder) {
    makeOpener("xdg-open");
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(folder.path());
    EXPECT_EQ(XdgWorkspace::find("xdg-open", ":"), "");
    std::filesystem::current_path(previous);
}

}  // namespace
