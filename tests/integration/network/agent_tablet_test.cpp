#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>
#include <utility>

#include "agent_process.hpp"
#include "integration/common.hpp"
#include "platform/linux/avahi/computer_name.hpp"
#include "platform/printable.hpp"
#include "service_check.hpp"
#include "support/temporary_folder.hpp"
#include "tablet_tool.hpp"

namespace {

using namespace std::chrono_literals;

using integration::agentPath;

// The built agent without a terminal, its output in a file, stopped with SIGTERM.
class LoggedAgent {
  public:
    LoggedAgent(const std::string& home, const std::string& logPath) : logPath_(logPath) {
        const pid_t parent = ::getpid();
        pid_ = ::fork();
        if (pid_ != 0)
            return;
        integration::endWithParent(parent);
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
    ~LoggedAgent() { static_cast<void>(stop()); }
    LoggedAgent(const LoggedAgent&) = delete;
    LoggedAgent& operator=(const LoggedAgent&) = delete;

    std::string log() const { return integration::fileText(logPath_); }

    // Asks the agent to quit as a user would and returns its wait status (integration::stopAgent).
    // A sanitizer report makes the status a failure.
    int stop() {
        if (pid_ > 0)
            status_ = integration::stopAgent(std::exchange(pid_, -1)).value_or(-1);
        return status_;
    }

    pid_t pid() const { return pid_; }

  private:
    std::string logPath_;
    pid_t pid_ = -1;
    int status_ = -1;
};

std::string describeStatus(int status) {
    if (WIFEXITED(status))
        return "exit code " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status))
        return "signal " + std::to_string(WTERMSIG(status));
    return "status " + std::to_string(status);
}

TEST(AgentTabletTest, TabletFindsTheAgentUnderTheComputerNameAndIsGreeted) {
    VELMORA_REQUIRE_AVAHI();
    ASSERT_TRUE(std::filesystem::exists(agentPath)) << agentPath;
    testing_support::TemporaryFolder home;
    LoggedAgent agent(home.path(), home / "agent.log");
    const std::string name = platform::linux_backend::computerName().value_or("Mac");

    // The agent of the test before, under the same computer name, can stay in the daemon's
    // cache for a moment after it quit: browse until the name leads to this agent's port only.
    std::optional<std::uint16_t> port;
    for (int i = 0; i < 200 && !(port = integration::AgentProcess::listeningPort(agent.pid())); ++i)
        std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(port) << agent.log();
    integration::ToolRun found;
    for (int i = 0; i < 30; ++i) {
        found = integration::runTablet({"browse", "--name", name, "--timeout", "15"});
        bool onlyOurs = found.exitCode == 0;
        std::istringstream lines(found.output);
        std::string line;
        while (std::getline(lines, line)) {
            const auto tab = line.rfind('\t');
            if (line.rfind(name + "\t", 0) == 0 && tab != std::string::npos &&
                line.substr(tab + 1) != std::to_string(*port))
                onlyOurs = false;
        }
        if (onlyOurs)
            break;
        std::this_thread::sleep_for(200ms);
    }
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

    const int status = agent.stop();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << describeStatus(status) << "\n"
                                                               << agent.log();
}

}  // namespace
