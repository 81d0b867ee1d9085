#include "instruction_counts.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace bench {
namespace {

// Runs `arguments` with output discarded; its exit status, or -1.
int run(const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    for (const auto& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return -1;
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The instruction count on the "totals:" (or "summary:") line of a callgrind output file.
std::optional<double> totalInstructions(const std::string& path) {
    std::ifstream file(path);
    std::optional<double> summary;
    for (std::string line; std::getline(file, line);) {
        for (const std::string prefix : {"totals:", "summary:"}) {
            if (line.rfind(prefix, 0) == 0) {
                const double value = std::strtod(line.c_str() + prefix.size(), nullptr);
                if (prefix == "totals:")
                    return value;
                summary = value;
            }
        }
    }
    return summary;
}

}  // namespace

std::optional<double> instructionsPerFrame(const std::string& program, const std::string& mode,
                                           std::size_t frames) {
    char folder[] = "/tmp/velmora-callgrind-XXXXXX";
    if (::mkdtemp(folder) == nullptr)
        return std::nullopt;
    const std::string output = std::string(folder) + "/callgrind.out";
    const int status =
        run({"valgrind", "--tool=callgrind", "--toggle-collect=measuredRun",
             "--callgrind-out-file=" + output, program, mode, std::to_string(frames)});
    std::optional<double> total;
    if (status == 0)
        total = totalInstructions(output);
    std::remove(output.c_str());
    ::rmdir(folder);
    if (!total || *total <= 0)
        return std::nullopt;
    return *total / static_cast<double>(frames);
}

}  // namespace bench
