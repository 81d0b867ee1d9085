#include "idle.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "agent_process.hpp"
#include "blocking_socket.hpp"
#include "jack_latency.hpp"
#include "platform/linux/jack/jack_midi.hpp"

namespace bench {
namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// Each thread's name and voluntary context switches (a wakeup each: the thread slept and was
// woken) by thread id.
std::map<int, std::pair<std::string, long>> threadSwitches(pid_t pid) {
    std::map<int, std::pair<std::string, long>> threads;
    std::error_code error;
    const fs::path tasks = "/proc/" + std::to_string(pid) + "/task";
    for (auto it = fs::directory_iterator(tasks, error); !error && it != fs::directory_iterator();
         it.increment(error)) {
        std::istringstream status(fileText(it->path() / "status"));
        std::string name;
        long switches = 0;
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("Name:", 0) == 0)
                name = line.substr(line.find_first_not_of(" \t", 5));
            else if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
                switches = std::stol(line.substr(24));
        }
        threads[std::stoi(it->path().filename().string())] = {name, switches};
    }
    return threads;
}

double privateDirtyMiB(pid_t pid) {
    std::istringstream rollup(fileText("/proc/" + std::to_string(pid) + "/smaps_rollup"));
    for (std::string line; std::getline(rollup, line);) {
        if (line.rfind("Private_Dirty:", 0) == 0)
            return std::stod(line.substr(14)) / 1024;
    }
    return 0;
}

IdleWindow measureWindow(pid_t pid, std::chrono::seconds window) {
    IdleWindow result;
    const auto before = threadSwitches(pid);
    const auto start = Clock::now();
    std::this_thread::sleep_for(window);
    const auto after = threadSwitches(pid);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    for (const auto& [tid, thread] : after) {
        const auto was = before.find(tid);
        const long woken = thread.second - (was == before.end() ? 0 : was->second.second);
        const double rate = static_cast<double>(woken) / seconds;
        // JACK's process thread wakes once a cycle by design; it is not ours to count. It is
        // known by the name the agent gives it, so that a busy thread of ours is never taken
        // for it.
        if (thread.first == platform::linux_backend::jackProcessThreadName) {
            result.jackProcessPerSecond += rate;
            result.threads.emplace_back(thread.first + " (JACK process)", rate);
            continue;
        }
        result.wakeupsPerSecond += rate;
        result.threads.emplace_back(thread.first, rate);
    }
    result.privateDirtyMiB = privateDirtyMiB(pid);
    return result;
}

// Writes the agent's own files back to disk. A program just linked waits in the page cache as
// dirty pages (for up to vm.dirty_expire_centisecs, minutes on some machines), and smaps counts
// a dirty cached page that only one process maps as that process's Private_Dirty: the figure
// would count the build's unwritten output as the agent's memory.
void writeBack(const std::string& agentPath) {
    const auto sync = [](const fs::path& file) {
        const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return;
        ::fsync(fd);
        ::close(fd);
    };
    const fs::path program = agentPath;
    if (program.parent_path().filename() != "MacOS") {
        sync(program);
        return;
    }
    // A bundle: the program in Contents/MacOS, the desktop module in Contents/lib.
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(program.parent_path().parent_path(), error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        if (it->is_regular_file(error))
            sync(it->path());
    }
}

}  // namespace

Idle measureIdle(const std::string& agentPath, std::chrono::seconds window,
                 const std::vector<std::string>& set, const std::vector<std::string>& unset) {
    Idle result;
    writeBack(agentPath);
    AgentProcess agent(agentPath, set, unset);
    const std::uint16_t port = agent.waitForPort(std::chrono::seconds(20));
    if (port == 0) {
        result.problem = "the agent did not listen; its log: " + agent.logExcerpt();
        return result;
    }
    // Let start-up settle (the first advertisement, MIDI set-up).
    std::this_thread::sleep_for(std::chrono::seconds(3));
    result.noTablet = measureWindow(agent.pid(), window);
    auto tablet = BlockingSocket::connectTo(port);
    if (!tablet) {
        result.problem = "the tablet could not connect";
        return result;
    }
    FrameSource frames(*tablet);
    (void)frames.next();  // hello
    // Past the counter watch's first report, 0.5 s in.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    result.idleTablet = measureWindow(agent.pid(), window);
    return result;
}

}  // namespace bench
