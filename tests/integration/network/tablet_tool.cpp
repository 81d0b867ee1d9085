#include "tablet_tool.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace integration {
namespace {

std::string quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

std::filesystem::path scratchFile(const std::string& suffix) {
    static std::atomic<int> counter{0};
    return std::filesystem::temp_directory_path() /
           ("velmora-tablet-" + std::to_string(::getpid()) + "-" +
            std::to_string(counter.fetch_add(1)) + suffix);
}

}  // namespace

ToolRun runTablet(const std::vector<std::string>& arguments, const std::string& script,
                  const std::vector<std::string>& environment) {
    const auto input = scratchFile(".in");
    const auto output = scratchFile(".out");
    std::ofstream(input) << script;
    std::string command = "env";
    for (const auto& variable : environment)
        command += " " + quoted(variable);
    command += " timeout 60 " + quoted(VELMORA_TOOLS_DIR "/velmora-tablet/velmora-tablet");
    for (const auto& argument : arguments)
        command += " " + quoted(argument);
    command += " <" + quoted(input) + " >" + quoted(output) + " 2>&1";
    const int status = std::system(command.c_str());
    ToolRun run;
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::stringstream text;
    text << std::ifstream(output).rdbuf();
    run.output = text.str();
    std::filesystem::remove(input);
    std::filesystem::remove(output);
    return run;
}

std::future<ToolRun> startTablet(const std::vector<std::string>& arguments,
                                 const std::string& script) {
    return std::async(std::launch::async,
                      [arguments, script] { return runTablet(arguments, script); });
}

int runServiceScript(const std::string& arguments) {
    const std::string command =
        quoted(VELMORA_SOURCE_DIR "/scripts/services/avahi-netns") + " " + arguments;
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace integration
