#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/linux/computer_name.hpp"
#include "platform/printable.hpp"
#include "service_check.hpp"
#include "support/temporary_folder.hpp"
#include "tablet_tool.hpp"

namespace {

using namespace std::chrono_literals;

const std::string agentPath = VELMORA_BUNDLE_DIR "/Contents/MacOS/Brisvane Velmora";

// The built agent without a terminal, its output in a file, stopped with SIGTERM.
class AgentProcess {
  public:
    AgentProcess(const std::string& home, const std::string& logPath) : logPath_(logPath) {
        pid_ = ::fork();
        if (pid_ != 0)
            return;
        const int input = ::open("/dev/null", O_RDONLY);
        const int output = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(input, STDIN_FILENO);
        ::dup2(output, STDOUT_FILENO);
        ::dup2(output, STDERR_FILENO);
        ::setenv("HOME", home.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
        ::execl(agentPath.c_str(), agentPath.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ~AgentProcess() {
        if (pid_ <= 0)
            return;
        ::kill(pid_, SIGTERM);
        for (int i = 0; i < 100; ++i) {
            if (::waitpid(pid_, nullptr, WNOHANG) == pid_)
                return;
            std::this_thread::sleep_for(50ms);
        }
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    AgentProcess(const AgentProcess&) = delete;
    AgentProcess& operator=(const AgentProcess&) = delete;

    std::string log() const {
        std::stringstream text;
        text << std::ifstream(logPath_).rdbuf();
        return text.str();
    }

  private:
    std::string logPath_;
    pid_t pid_ = -1;
};

TEST(AgentTabletTest, TabletFindsTheAgentUnderTheComputerNameAndIsGreeted) {
    VELMORA_REQUIRE_AVAHI();
    ASSERT_TRUE(std::filesystem::exists(agentPath)) << agentPath;
    testing_support::TemporaryFolder home;
    AgentProcess agent(home.path(), home / "agent.log");
    const std::string name = platform::linux_backend::computerName().value_or("Mac");

    auto found = integration::runTablet({"browse", "--name", name, "--timeout", "15"});
    ASSERT_EQ(found.exitCode, 0) << found.output << agent.log();

    auto run = integration::runTablet(
        {"connect", "--timeout", "10", name},
        "next hello " + name + "\nhello Agent Test\ncommand looprecord\nexpect status\n");
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("hello \"" + platform::printable(name) + "\""), std::string::npos)
        << run.output;
    for (int i = 0; i < 100 && agent.log().find("iPad connected: Agent Test") == std::string::npos;
         ++i) {
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_NE(agent.log().find("iPad connected: Agent Test"), std::string::npos) << agent.log();
}

}  // namespace
