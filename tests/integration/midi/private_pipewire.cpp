#include "private_pipewire.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "integration/common.hpp"

extern char** environ;

namespace jack_integration {
namespace {

bool pointsAtAServer(const std::string& name) {
    return name == "LD_LIBRARY_PATH" || name == "LD_PRELOAD" || name == "XDG_RUNTIME_DIR" ||
           name == "JACK_DEFAULT_SERVER" || name == "DBUS_SESSION_BUS_ADDRESS" ||
           name.rfind("PIPEWIRE_", 0) == 0;
}

bool onPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::stringstream folders(path != nullptr ? path : "/usr/bin:/bin");
    for (std::string folder; std::getline(folders, folder, ':');) {
        if (::access((folder + "/" + program).c_str(), X_OK) == 0)
            return true;
    }
    return false;
}

}  // namespace

OwnProcess::OwnProcess(const std::vector<std::string>& arguments,
                       const std::map<std::string, std::string>& environment,
                       const std::string& logPath) {
    std::vector<std::string> entries;
    for (const auto& [name, value] : environment)
        entries.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (auto& entry : entries)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = arguments;
    std::vector<char*> argv;
    for (auto& argument : args)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    const pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ != 0)
        return;
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != parent)
        ::_exit(127);
    const int input = ::open("/dev/null", O_RDONLY);
    const int log = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    ::dup2(input, STDIN_FILENO);
    ::dup2(log, STDOUT_FILENO);
    ::dup2(log, STDERR_FILENO);
    ::execvpe(argv[0], argv.data(), envp.data());
    ::_exit(127);
}

OwnProcess::~OwnProcess() {
    static_cast<void>(stop());
}

bool OwnProcess::running() {
    if (pid_ <= 0)
        return false;
    if (::waitpid(pid_, nullptr, WNOHANG) == 0)
        return true;
    // Reaped: its number may go to another process, which stop() must not signal.
    pid_ = -1;
    return false;
}

std::optional<int> OwnProcess::waitForExit(std::chrono::milliseconds limit) {
    if (pid_ <= 0)
        return std::nullopt;
    const auto end = std::chrono::steady_clock::now() + limit;
    int status = 0;
    do {
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return status;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    } while (std::chrono::steady_clock::now() < end);
    return std::nullopt;
}

std::optional<int> OwnProcess::stop(std::chrono::milliseconds limit) {
    if (pid_ <= 0)
        return std::nullopt;
    ::kill(pid_, SIGTERM);
    const auto end = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (std::chrono::steady_clock::now() < end) {
        const pid_t reaped = ::waitpid(pid_, &status, WNOHANG);
        if (reaped == pid_) {
            pid_ = -1;
            return status;
        }
        if (reaped < 0) {  // reaped elsewhere: nothing of ours is left to stop
            pid_ = -1;
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return std::nullopt;
}

std::map<std::string, std::string> plainEnvironment() {
    std::map<std::string, std::string> out;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text(*entry);
        const auto equals = text.find('=');
        if (equals != std::string::npos && !pointsAtAServer(text.substr(0, equals)))
            out[text.substr(0, equals)] = text.substr(equals + 1);
    }
    return out;
}

std::optional<std::string> runTool(const std::vector<std::string>& arguments,
                                   const std::map<std::string, std::string>& environment,
                                   std::chrono::milliseconds limit) {
    char path[] = "/tmp/velmora-tool-XXXXXX";
    const int fd = ::mkstemp(path);
    if (fd < 0)
        return std::nullopt;
    ::close(fd);
    std::optional<int> status;
    {
        // Reaped here, so that ending the object does not signal a number that is no longer
        // the tool's; one still running at the limit is stopped.
        OwnProcess tool(arguments, environment, path);
        status = tool.waitForExit(limit);
    }
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    ::unlink(path);
    if (!status || !WIFEXITED(*status) || WEXITSTATUS(*status) != 0)
        return std::nullopt;
    return text.str();
}

bool pipeWireInstalled() {
    return onPath("pipewire") && onPath("wireplumber") && onPath("pw-jack") && onPath("pw-cli") &&
           onPath("dbus-daemon");
}

PrivatePipeWire::PrivatePipeWire() {
    char folder[] = "/tmp/velmora-session-XXXXXX";
    if (::mkdtemp(folder) != nullptr)
        folder_ = folder;
}

PrivatePipeWire::~PrivatePipeWire() {
    stop();
    bus_.reset();
    std::error_code error;
    if (!folder_.empty())
        std::filesystem::remove_all(folder_, error);
}

std::map<std::string, std::string> PrivatePipeWire::sessionEnvironment() const {
    auto environment = plainEnvironment();
    environment["XDG_RUNTIME_DIR"] = folder_;
    environment["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + folder_ + "/bus";
    return environment;
}

std::optional<std::string> PrivatePipeWire::jackTool(std::vector<std::string> arguments) const {
    arguments.insert(arguments.begin(), "pw-jack");
    return runTool(arguments, sessionEnvironment());
}

platform::Result<void> PrivatePipeWire::start() {
    if (folder_.empty())
        return platform::Fail{"no runtime folder"};
    if (!pipeWireInstalled())
        return platform::Fail{"PipeWire, WirePlumber or pw-jack is not installed"};
    const auto environment = sessionEnvironment();
    if (!bus_) {
        bus_.emplace(std::vector<std::string>{"dbus-daemon", "--session",
                                              "--address=unix:path=" + folder_ + "/bus", "--nofork",
                                              "--nopidfile"},
                     environment, folder_ + "/dbus.log");
        if (!integration::waitUntil([&] { return std::filesystem::exists(folder_ + "/bus"); },
                                    std::chrono::seconds(10)))
            return platform::Fail{"the session bus did not start"};
    }
    pipewire_.emplace(std::vector<std::string>{"pipewire"}, environment, folder_ + "/pipewire.log");
    // WirePlumber started before PipeWire listens gives up at once ("Failed to connect to
    // PipeWire"), and PipeWire then runs without the metadata store for good; a session starts it
    // after PipeWire, as here.
    if (!integration::waitUntil(
            [&] {
                return runTool({"pw-jack", "jack_lsp"}, environment).has_value();
            },
            std::chrono::seconds(20)))
        return platform::Fail{"PipeWire did not answer"};
    return startWirePlumber();
}

// pw-metadata exits 0 also without the store: the list of metadata objects tells.
bool PrivatePipeWire::hasStore() const {
    const auto objects = runTool({"pw-cli", "ls", "Metadata"}, sessionEnvironment());
    return objects && objects->find("metadata.name = \"default\"") != std::string::npos;
}

platform::Result<void> PrivatePipeWire::restartWirePlumber() {
    wireplumber_.reset();
    if (!integration::waitUntil([&] { return !hasStore(); }, std::chrono::seconds(20)))
        return platform::Fail{"WirePlumber's metadata store stayed after it stopped"};
    return startWirePlumber();
}

platform::Result<void> PrivatePipeWire::startWirePlumber() {
    wireplumber_.emplace(std::vector<std::string>{"wireplumber"}, sessionEnvironment(),
                         folder_ + "/wireplumber.log");
    bool wirePlumberGone = false;
    const bool ready = integration::waitUntil(
        [&] {
            if (!wireplumber_->running()) {
                wirePlumberGone = true;
                return true;
            }
            return hasStore();
        },
        std::chrono::seconds(20));
    if (wirePlumberGone)
        return platform::Fail{"WirePlumber ended: " +
                              integration::fileText(folder_ + "/wireplumber.log")};
    if (!ready)
        return platform::Fail{"WirePlumber made no metadata store"};
    return {};
}

void PrivatePipeWire::stop() {
    wireplumber_.reset();
    pipewire_.reset();
}

}  // namespace jack_integration
