#include "jack_test_server.hpp"

#include <fcntl.h>
#include <jack/jack.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "integration/common.hpp"

namespace jack_integration {
namespace {

void quiet(const char*) {}

bool answers(const std::string& name) {
    jack_status_t status{};
    jack_client_t* probe = jack_client_open(
        "velmora-test-probe", static_cast<jack_options_t>(JackNoStartServer | JackServerName),
        &status, name.c_str());
    if (probe == nullptr)
        return false;
    jack_client_close(probe);
    return true;
}

// The folder of the test program: the build folder, where this run's own state belongs.
std::string buildFolder() {
    std::error_code error;
    const auto program = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string("/tmp") : program.parent_path().string();
}

// A folder for one server's files, made with mkdtemp in the build folder (or /tmp). A PipeWire's
// sockets are named inside it and a socket's path holds at most 107 bytes, so its folder is in
// /tmp.
std::string makeFolder() {
    std::vector<std::string> parents{"/tmp"};
    if (!onPipeWire())
        parents.insert(parents.begin(), buildFolder());
    for (const std::string& parent : parents) {
        std::string pattern = parent + "/velmora-jack-XXXXXX";
        if (::mkdtemp(pattern.data()) != nullptr)
            return pattern;
    }
    return {};
}

// Whether a thread of ours may be scheduled real-time, as jackd -R and its clients want. Tried
// in a child, so that this process keeps its own scheduling.
bool realtimeAllowed() {
    const pid_t child = ::fork();
    if (child < 0)
        return false;
    if (child == 0) {
        sched_param param{};
        param.sched_priority = 1;
        ::_exit(::sched_setscheduler(0, SCHED_FIFO, &param) == 0 ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Runs scripts/pipewire with `arguments` for the server `name`, and waits for it.
bool runPipeWireScript(const std::vector<std::string>& arguments, const std::string& logPath) {
    std::vector<std::string> all{std::string(VELMORA_SOURCE_DIR) + "/scripts/pipewire"};
    all.insert(all.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& argument : all)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    const pid_t child = ::fork();
    if (child < 0)
        return false;
    if (child == 0) {
        const int log = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (log >= 0) {
            ::dup2(log, 1);
            ::dup2(log, 2);
        }
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

JackTestServer* shared = nullptr;

}  // namespace

bool onPipeWire() {
    const char* server = std::getenv("VELMORA_MIDI_SERVER");
    return server != nullptr && std::string(server) == "pipewire";
}

JackTestServer& sharedServer() {
    static JackTestServer server(JackMode::synchronous);
    if (shared == nullptr) {
        shared = &server;
        const char* given = std::getenv("VELMORA_TEST_JACK_SERVER");
        if (!onPipeWire() && given != nullptr && *given != '\0' && answers(given)) {
            server.name_ = given;
            server.adopted_ = true;
        }
    }
    return server;
}

JackTestServer::JackTestServer(JackMode mode) : mode_(mode) {
    // libjack prints every failed attempt to connect; the tests say what matters.
    jack_set_error_function(quiet);
    jack_set_info_function(quiet);
    integration::holdJackLock();
    // A name of this process's own: servers of other runs may be up at the same time. Every
    // server ends with SIGTERM, which frees its entry in jackd's machine-wide registry of
    // eight; a server a test kills starts again under the same name, which frees it too.
    static std::atomic<int> count{0};
    name_ = "velmora-test-" + std::to_string(::getpid()) + "-" + std::to_string(++count);
    folder_ = makeFolder();
    logPath_ = folder_.empty() ? std::string("/dev/null") : folder_ + "/server.log";
}

JackTestServer::~JackTestServer() {
    stop();
    if (!folder_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
    // A test's own server is gone: the clients that follow use the shared one again.
    if (shared != nullptr && shared != this && shared->running())
        shared->makeDefault();
    if (shared == this)
        shared = nullptr;
}

std::string JackTestServer::pipeWireFolder() const {
    return folder_.empty() ? std::string() : folder_ + "/pipewire";
}

void JackTestServer::makeDefault() const {
    ::setenv("JACK_DEFAULT_SERVER", name_.c_str(), 1);
    ::setenv("JACK_NO_START_SERVER", "1", 1);
    if (onPipeWire()) {
        // Inside this server's own folder, where no other user can make it first; scripts/pipewire
        // makes it and removes it again when the server stops.
        const std::string folder = pipeWireFolder();
        ::setenv("PIPEWIRE_RUNTIME_DIR", folder.c_str(), 1);
        ::setenv("PIPEWIRE_REMOTE", name_.c_str(), 1);
        ::setenv("PIPEWIRE_QUANTUM", "128/48000", 1);
    }
}

platform::Result<void> JackTestServer::start() {
    makeDefault();
    if (running())
        return {};
    if (onPipeWire()) {
        if (folder_.empty())
            return platform::Fail{"no folder could be made for PipeWire"};
        if (!runPipeWireScript({"start"}, logPath_))
            return platform::Fail{"PipeWire did not start: " + integration::fileText(logPath_)};
        pipeWire_ = true;
        return {};
    }
    const bool realtime = realtimeAllowed();
    if (!realtime)
        std::fprintf(stderr, "real-time scheduling is refused here; jackd runs --no-realtime\n");
    std::vector<const char*> arguments{"jackd"};
    if (realtime)
        arguments.insert(arguments.end(), {"-R", "-P", "70"});
    else
        arguments.push_back("--no-realtime");
    if (mode_ == JackMode::synchronous)
        arguments.push_back("--sync");
    arguments.insert(arguments.end(),
                     {"-n", name_.c_str(), "-d", "dummy", "-r", "48000", "-p", "128", nullptr});
    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    if (child < 0)
        return platform::Fail{"fork failed"};
    if (child == 0) {
        // Only async-signal-safe calls between fork and exec. The server ends with this
        // process, however it ends: SIGTERM lets jackd free its registry entry.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != parent)
            ::_exit(1);
        const int log = ::open(logPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (log >= 0) {
            ::dup2(log, 1);
            ::dup2(log, 2);
        }
        ::execvp("jackd", const_cast<char* const*>(arguments.data()));
        ::_exit(127);
    }
    pid_ = child;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            const bool missing = WIFEXITED(status) && WEXITSTATUS(status) == 127;
            return platform::Fail{missing
                                      ? std::string("jackd is not installed")
                                      : "jackd ended at once: " + integration::fileText(logPath_)};
        }
        if (answers(name_))
            return {};
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    stop();
    return platform::Fail{"jackd did not answer: " + integration::fileText(logPath_)};
}

void JackTestServer::stop(int signal) {
    if (adopted_)
        return;
    if (pipeWire_) {
        runPipeWireScript({"stop", signal == SIGKILL ? "KILL" : "TERM"}, logPath_);
        pipeWire_ = false;
    }
    if (pid_ <= 0)
        return;
    // Our own child, not yet waited for: its process id cannot have passed to another process.
    ::kill(pid_, signal);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    int status = 0;
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    pid_ = -1;
    // A killed server leaves its socket and semaphores, and a new one of the same name would
    // take them for a live server.
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/dev/shm", error)) {
        const std::string file = entry.path().filename().string();
        if (file.find("_" + name_ + "_") != std::string::npos)
            std::filesystem::remove(entry.path(), error);
    }
}

}  // namespace jack_integration
