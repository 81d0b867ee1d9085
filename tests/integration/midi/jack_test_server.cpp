#include "jack_test_server.hpp"

#include <fcntl.h>
#include <jack/jack.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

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

std::string contentsOf(const std::string& path) {
    std::ifstream in(path);
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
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
        const int log = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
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

}  // namespace

bool onPipeWire() {
    const char* server = std::getenv("VELMORA_MIDI_SERVER");
    return server != nullptr && std::string(server) == "pipewire";
}

bool inCi() {
    const char* ci = std::getenv("CI");
    return ci != nullptr && std::string(ci) == "true";
}

JackTestServer::JackTestServer() {
    // libjack prints every failed attempt to connect; the tests say what matters.
    jack_set_error_function(quiet);
    jack_set_info_function(quiet);
    // jackd keeps a machine-wide registry of eight servers, and frees the entry of one that was
    // killed only when a server of the same name starts. Test servers run one at a time (the
    // lock below), so all of them share one name, and a killed one costs no entry for good.
    // A private PipeWire has no such registry; its folder is named after the server.
    static std::atomic<int> count{0};
    name_ = onPipeWire()
                ? "velmora-test-" + std::to_string(::getpid()) + "-" + std::to_string(++count)
                : std::string("velmora-test");
    logPath_ = "/tmp/" + name_ + ".log";
    lock_ = ::open("/tmp/velmora-jack-tests.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (lock_ >= 0) {
        while (::flock(lock_, LOCK_EX) != 0 && errno == EINTR) {
        }
    }
    ::setenv("JACK_DEFAULT_SERVER", name_.c_str(), 1);
    ::setenv("JACK_NO_START_SERVER", "1", 1);
    if (onPipeWire()) {
        // Where scripts/pipewire puts the server of this name, for this process's clients.
        const std::string folder =
            "/tmp/velmora-pipewire-" + std::to_string(::getuid()) + "-" + name_;
        ::setenv("PIPEWIRE_RUNTIME_DIR", folder.c_str(), 1);
        ::setenv("PIPEWIRE_REMOTE", name_.c_str(), 1);
        ::setenv("PIPEWIRE_QUANTUM", "128/48000", 1);
    }
}

JackTestServer::~JackTestServer() {
    stop();
    ::unlink(logPath_.c_str());
    if (lock_ >= 0)
        ::close(lock_);  // releases the lock
}

platform::Result<void> JackTestServer::start() {
    if (running())
        return {};
    if (onPipeWire()) {
        if (!runPipeWireScript({"start"}, logPath_))
            return platform::Fail{"PipeWire did not start: " + contentsOf(logPath_)};
        pipeWire_ = true;
        return {};
    }
    stopOrphan();
    realtime_ = realtimeAllowed();
    if (!realtime_)
        std::fprintf(stderr, "real-time scheduling is refused here; jackd runs --no-realtime\n");
    // As users run it: real-time and asynchronous; without real-time scheduling only where it
    // is refused (told above). VELMORA_JACK_SYNC asks for a synchronous server: the sanitizer
    // runs set it, because there a test peer in the same process as the agent reads a port
    // buffer that an asynchronous server lets the agent write for the next cycle (which in real
    // use happens between two processes that TSan never sees together), and an instrumented
    // peer is late often enough to miss or re-read a cycle.
    const char* syncWanted = std::getenv("VELMORA_JACK_SYNC");
    const bool sync = syncWanted != nullptr && syncWanted[0] != '\0';
    std::vector<const char*> arguments{"jackd"};
    if (realtime_)
        arguments.insert(arguments.end(), {"-R", "-P", "70"});
    else
        arguments.push_back("--no-realtime");
    if (sync)
        arguments.push_back("--sync");
    arguments.insert(arguments.end(),
                     {"-n", name_.c_str(), "-d", "dummy", "-r", "48000", "-p", "128", nullptr});
    const pid_t child = ::fork();
    if (child < 0)
        return platform::Fail{"fork failed"};
    if (child == 0) {
        // Only async-signal-safe calls between fork and exec.
        const int log = ::open(logPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (log >= 0) {
            ::dup2(log, 1);
            ::dup2(log, 2);
        }
        ::execvp("jackd", const_cast<char* const*>(arguments.data()));
        ::_exit(127);
    }
    pid_ = child;
    std::ofstream(pidPath()) << pid_ << "\n";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            const bool missing = WIFEXITED(status) && WEXITSTATUS(status) == 127;
            return platform::Fail{missing ? std::string("jackd is not installed")
                                          : "jackd ended at once: " + contentsOf(logPath_)};
        }
        if (answers(name_))
            return {};
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    stop();
    return platform::Fail{"jackd did not answer: " + contentsOf(logPath_)};
}

std::string JackTestServer::pidPath() const {
    return "/tmp/" + name_ + ".pid";
}

// A test process that was killed leaves its jackd running under the shared name. Whoever holds
// the lock owns that name, so a jackd still recorded there is such an orphan.
void JackTestServer::stopOrphan() {
    pid_t orphan = 0;
    std::ifstream(pidPath()) >> orphan;
    ::unlink(pidPath().c_str());
    if (orphan <= 0 || contentsOf("/proc/" + std::to_string(orphan) + "/comm") != "jackd\n")
        return;
    ::kill(orphan, SIGKILL);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (::kill(orphan, 0) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

void JackTestServer::stop(int signal) {
    if (pipeWire_) {
        runPipeWireScript({"stop", signal == SIGKILL ? "KILL" : "TERM"}, logPath_);
        pipeWire_ = false;
    }
    if (pid_ <= 0)
        return;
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
    ::unlink(pidPath().c_str());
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
