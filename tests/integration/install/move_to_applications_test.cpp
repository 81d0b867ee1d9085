// "Move to Applications" with the built agent, as a person answers it on a terminal: a bundle in
// a build tree, run by a plain user, goes to that user's ~/Applications; run by root, to the
// system's /Applications (the tests' stand-in for the root folder, VELMORA_TEST_ROOT). The copy
// runs from there with the MIDI IDs the first run had, and is not asked again.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "integration/common.hpp"
#include "integration/desktop/desktop_services.hpp"
#include "support/temporary_folder.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string builtBundle = VELMORA_BUNDLE_DIR;
const std::string executableInBundle = "/Contents/MacOS/Brisvane Velmora";
const std::string question = "Move Velmora by Brisvane to Applications?";
// A user with no rights of its own ("nobody"); the test gives it a home folder.
constexpr uid_t plainUser = 65534;

// A program on the slave side of a pseudo-terminal; the test reads its screen and types.
class OnTerminal {
  public:
    OnTerminal(std::vector<std::string> arguments, std::vector<std::string> environment) {
        std::vector<char*> argv;
        for (auto& argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (auto& entry : environment)
            envp.push_back(entry.data());
        envp.push_back(nullptr);
        winsize size{};
        size.ws_row = 40;
        size.ws_col = 100;
        pid_ = ::forkpty(&master_, nullptr, nullptr, &size);
        if (pid_ == 0) {
            ::execve(argv[0], argv.data(), envp.data());
            ::_exit(127);
        }
        if (master_ >= 0)
            ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
    }
    OnTerminal(const OnTerminal&) = delete;
    OnTerminal& operator=(const OnTerminal&) = delete;
    ~OnTerminal() {
        if (pid_ > 0 && !ended_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (master_ >= 0)
            ::close(master_);
    }

    const std::string& output() const { return output_; }

    bool waitForText(const std::string& text, std::chrono::milliseconds limit) {
        const auto end = Clock::now() + limit;
        while (output_.find(text) == std::string::npos) {
            if (Clock::now() >= end)
                return false;
            read(20ms);
        }
        return true;
    }

    void type(const std::string& keys) const {
        ASSERT_EQ(::write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    }

    // True once the program has ended within `limit`.
    bool waitForExit(std::chrono::milliseconds limit) {
        const auto end = Clock::now() + limit;
        while (!ended_ && Clock::now() < end) {
            read(20ms);
            ended_ = ::waitpid(pid_, nullptr, WNOHANG) == pid_;
        }
        return ended_;
    }

    void stop() {
        if (pid_ <= 0 || ended_)
            return;
        ::kill(pid_, SIGTERM);
        if (!waitForExit(10s)) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
            ended_ = true;
        }
    }

    // Reads what the program drew, for at most `wait`.
    void read(std::chrono::milliseconds wait) {
        pollfd ready{master_, POLLIN, 0};
        if (::poll(&ready, 1, static_cast<int>(wait.count())) <= 0)
            return;
        char buffer[4096];
        for (ssize_t got; (got = ::read(master_, buffer, sizeof buffer)) > 0;)
            output_.append(buffer, static_cast<std::size_t>(got));
    }

  private:
    pid_t pid_ = -1;
    int master_ = -1;
    bool ended_ = false;
    std::string output_;
};

// The processes whose program is `executable`.
std::vector<pid_t> processesRunning(const std::string& executable) {
    std::vector<pid_t> found;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::error_code unreadable;
        if (std::filesystem::read_symlink(entry.path() / "exe", unreadable).string() == executable)
            found.push_back(static_cast<pid_t>(std::stoi(name)));
    }
    return found;
}

using integration::fileText;
using integration::waitUntil;

// Who moves the bundle, and where it must land (relative to the test's folder; "~" for the
// home folder).
struct Mover {
    const char* name;
    bool asRoot;
    std::string destination;
};

// By name, so that the test's name in ctest stays the same from one build to the next.
void PrintTo(const Mover& mover, std::ostream* out) {
    *out << mover.name;
}

class MoveToApplicationsTest : public testing::TestWithParam<Mover> {
  protected:
    void SetUp() override {
        if (::geteuid() != 0)
            GTEST_SKIP() << "running the agent as another user needs root";
        // The user must reach its home folder and the bundle inside the test's folder.
        ::chmod(folder.path().c_str(), 0755);
        std::filesystem::create_directories(home);
        std::filesystem::create_directories(root + "/Applications");
        std::filesystem::create_directories(std::filesystem::path(bundle).parent_path());
        std::filesystem::copy(builtBundle, bundle, std::filesystem::copy_options::recursive);
        if (!GetParam().asRoot) {
            ASSERT_EQ(::chown(home.c_str(), plainUser, plainUser), 0);
        }
        // The JACK server and everything that talks to it share a /dev/shm of their own: the
        // metadata store there (where the unique IDs live) is one per user id, and other root
        // servers on the machine would otherwise share root's.
        std::vector<std::string> server = {"/usr/bin/unshare",
                                           "--mount",
                                           "--propagation",
                                           "private",
                                           "/bin/sh",
                                           "-c",
                                           "mount -t tmpfs -o mode=1777 tmpfs /dev/shm && "
                                           "exec \"$0\" \"$@\""};
        for (const auto& argument : asMover({"/usr/bin/jackd", "-n", serverName, "--no-realtime",
                                             "-S", "-d", "dummy", "-r", "48000", "-p", "128"}))
            server.push_back(argument);
        jack = integration::ChildProcess(server, environment(), folder / "jackd.log");
        ASSERT_TRUE(waitUntil([&] { return !ports().empty(); }, 20s))
            << fileText(folder / "jackd.log");
    }

    void TearDown() override {
        // The moved copy runs in a session of its own, no child of ours.
        for (const std::string& executable :
             {destination() + executableInBundle, bundle + executableInBundle}) {
            for (const pid_t pid : processesRunning(executable))
                ::kill(pid, SIGKILL);
        }
    }

    std::string destination() const {
        const std::string& relative = GetParam().destination;
        return (relative.rfind("~/", 0) == 0 ? home + relative.substr(1) : folder / relative) +
               "/Velmora.app";
    }

    // `arguments` run as the test's user beside the JACK server.
    std::vector<std::string> besideServer(const std::vector<std::string>& arguments) const {
        std::vector<std::string> command{
            "/usr/bin/nsenter", "--mount=/proc/" + std::to_string(jack.pid()) + "/ns/mnt", "--"};
        for (const auto& argument : asMover(arguments))
            command.push_back(argument);
        return command;
    }

    // `arguments` run as the test's user.
    std::vector<std::string> asMover(std::vector<std::string> arguments) const {
        if (GetParam().asRoot)
            return arguments;
        const std::string id = std::to_string(plainUser);
        arguments.insert(arguments.begin(), {"/usr/bin/setpriv", "--reuid=" + id, "--regid=" + id,
                                             "--clear-groups", "--"});
        return arguments;
    }

    std::vector<std::string> environment() const {
        std::vector<std::string> variables{"PATH=/usr/local/bin:/usr/bin:/bin",
                                           "HOME=" + home,
                                           "XDG_CONFIG_HOME=" + home + "/.config",
                                           "XDG_DATA_HOME=" + home + "/.local/share",
                                           "TERM=xterm",
                                           "LANG=C.UTF-8",
                                           "JACK_DEFAULT_SERVER=" + serverName,
                                           "JACK_NO_START_SERVER=1",
                                           "VELMORA_TEST_ROOT=" + root};
        if (const char* bus = std::getenv("DBUS_SYSTEM_BUS_ADDRESS"))
            variables.push_back(std::string("DBUS_SYSTEM_BUS_ADDRESS=") + bus);
        return variables;
    }

    // Runs a JACK tool as the mover, on the test's server; its output.
    std::string jackTool(const std::vector<std::string>& arguments) const {
        const std::string out = folder / "tool.out";
        std::filesystem::remove(out);
        integration::ChildProcess tool(besideServer(arguments), environment(), out);
        if (!tool.waitForExit(10))
            return "";
        return fileText(out);
    }

    std::string ports() const { return jackTool({"/usr/bin/jack_lsp"}); }

    // The agent's ports, each with the unique ID it gave it ("PORT: ID" lines); a port without
    // one yet is left out. JACK's tools may say more than the value (memory locking refused).
    std::string agentPortIds() const {
        static const std::regex number("-?[0-9]+");
        std::string all;
        std::istringstream lines(ports());
        for (std::string port; std::getline(lines, port);) {
            if (port.rfind("Brisvane Velmora:", 0) != 0)
                continue;
            std::istringstream said(jackTool({"/usr/bin/jack_property", "--port", "--list", port,
                                              "urn:brisvane:velmora:unique-id"}));
            for (std::string line; std::getline(said, line);) {
                if (std::regex_match(line, number))
                    all += port + ": " + line + "\n";
            }
        }
        return all;
    }

    // Both ports with their IDs, once the agent has given them.
    std::string waitForPortIds() const {
        static const std::regex both("(Brisvane Velmora:QX Velmora (in|out): -?[0-9]+\n){2}");
        std::string ids;
        waitUntil(
            [&] {
                ids = agentPortIds();
                return std::regex_match(ids, both);
            },
            20s);
        return ids;
    }

    // The plain user must reach the bundle and its home: under /tmp itself, not the test run's
    // private temporary folder.
    testing_support::TemporaryFolder folder{"/tmp"};
    const std::string root = folder / "root";
    const std::string home = folder / "home";
    const std::string bundle = folder / "build/default/Velmora.app";
    const std::string serverName = "velmora-move-" + std::to_string(::getpid());
    integration::ChildProcess jack;
};

TEST_P(MoveToApplicationsTest, TheCopyRunsFromThereWithTheSameMidiIdsAndIsNotAskedAgain) {
    const std::string autostart = home + "/.config/autostart/com.brisvane.velmora.desktop";
    std::string idsBefore;
    {
        OnTerminal first(besideServer({bundle + executableInBundle}), environment());
        ASSERT_TRUE(first.waitForText(question, 30s)) << first.output();
        idsBefore = waitForPortIds();
        ASSERT_FALSE(idsBefore.empty()) << agentPortIds() << first.output();
        first.type("\r");
        EXPECT_TRUE(first.waitForExit(30s)) << "the old copy quits: " << first.output();
    }

    // The copy is in place, runs, and writes its login entry for where it is.
    const std::string copied = destination() + executableInBundle;
    ASSERT_TRUE(std::filesystem::exists(copied));
    ASSERT_TRUE(waitUntil([&] { return !processesRunning(copied).empty(); }, 20s));
    EXPECT_EQ(waitForPortIds(), idsBefore);
    ASSERT_TRUE(waitUntil([&] { return std::filesystem::exists(autostart); }, 20s));
    EXPECT_NE(fileText(autostart).find("Exec=\"" + copied + "\""), std::string::npos)
        << fileText(autostart);
    for (const std::string& elsewhere :
         {home + "/Applications/Velmora.app", root + "/Applications/Velmora.app"}) {
        if (elsewhere != destination()) {
            EXPECT_FALSE(std::filesystem::exists(elsewhere)) << elsewhere;
        }
    }
    // Only its owner may change what every login of that user starts.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(destination())) {
        if (!entry.is_symlink()) {
            EXPECT_EQ(entry.status().permissions() & (std::filesystem::perms::group_write |
                                                      std::filesystem::perms::others_write),
                      std::filesystem::perms::none)
                << entry.path();
        }
    }
    for (const pid_t pid : processesRunning(copied))
        ::kill(pid, SIGTERM);
    ASSERT_TRUE(waitUntil([&] { return processesRunning(copied).empty(); }, 20s));

    // Started again from there, it is installed: it keeps its login entry right and asks
    // nothing.
    std::filesystem::remove(autostart);
    OnTerminal again(besideServer({copied}), environment());
    ASSERT_TRUE(waitUntil(
        [&] {
            again.read(20ms);
            return std::filesystem::exists(autostart);
        },
        30s))
        << again.output();
    EXPECT_EQ(waitForPortIds(), idsBefore);
    EXPECT_EQ(again.output().find(question), std::string::npos) << again.output();
    again.stop();
}

INSTANTIATE_TEST_SUITE_P(Movers, MoveToApplicationsTest,
                         testing::Values(Mover{"PlainUser", false, "~/Applications"},
                                         Mover{"Root", true, "root/Applications"}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
