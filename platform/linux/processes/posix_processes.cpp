#include "platform/linux/processes/posix_processes.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <thread>

namespace platform::linux_backend {
namespace {

// posix_spawn's attributes and file actions, destroyed on every path.
struct SpawnSetup {
    SpawnSetup() {
        attributesReady = ::posix_spawnattr_init(&attributes) == 0;
        actionsReady = ::posix_spawn_file_actions_init(&actions) == 0;
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
    ~SpawnSetup() {
        if (attributesReady)
            ::posix_spawnattr_destroy(&attributes);
        if (actionsReady)
            ::posix_spawn_file_actions_destroy(&actions);
    }

    posix_spawnattr_t attributes{};
    posix_spawn_file_actions_t actions{};
    bool attributesReady = false;
    bool actionsReady = false;
};

int prepare(SpawnSetup& setup) {
    if (!setup.attributesReady || !setup.actionsReady)
        return ENOMEM;
    sigset_t none;
    sigemptyset(&none);
    sigset_t all;
    sigfillset(&all);
    const short flags = POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (const int error = ::posix_spawnattr_setflags(&setup.attributes, flags))
        return error;
    if (const int error = ::posix_spawnattr_setsigmask(&setup.attributes, &none))
        return error;
    if (const int error = ::posix_spawnattr_setsigdefault(&setup.attributes, &all))
        return error;
    for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        const int mode = fd == STDIN_FILENO ? O_RDONLY : O_WRONLY;
        if (const int error =
                ::posix_spawn_file_actions_addopen(&setup.actions, fd, "/dev/null", mode, 0))
            return error;
    }
    // Nothing else of ours goes with it: a listening socket or a D-Bus connection kept open in
    // the child would keep answering for this process after it has ended (a DNS-SD name that
    // still leads to a socket nobody accepts on).
    if (const int error =
            ::posix_spawn_file_actions_addclosefrom_np(&setup.actions, STDERR_FILENO + 1))
        return error;
    return 0;
}

}  // namespace

Result<void> PosixProcesses::launch(const std::string& program,
                                    const std::vector<std::string>& arguments) {
    SpawnSetup setup;
    if (const int error = prepare(setup))
        return Fail{program, std::error_code(error, std::generic_category())};

    std::vector<std::string> texts;
    texts.reserve(arguments.size() + 1);
    texts.push_back(program);
    texts.insert(texts.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& text : texts)
        argv.push_back(text.data());
    argv.push_back(nullptr);
    std::vector<std::string> variables = environment_;
    std::vector<char*> envp;
    for (auto& variable : variables)
        envp.push_back(variable.data());
    envp.push_back(nullptr);

    pid_t pid = 0;
    if (const int error = ::posix_spawn(&pid, program.c_str(), &setup.actions, &setup.attributes,
                                        argv.data(), envp.data()))
        return Fail{program, std::error_code(error, std::generic_category())};

    std::thread([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return {};
}

}  // namespace platform::linux_backend
