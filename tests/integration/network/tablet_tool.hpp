#pragma once

#include <future>
#include <string>
#include <vector>

namespace integration {

struct ToolRun {
    int exitCode = -1;
    std::string output;  // standard output and error together
};

// Runs velmora-tablet with these arguments and this script on standard input; `environment`
// is a list of NAME=value words set for it.
ToolRun runTablet(const std::vector<std::string>& arguments, const std::string& script = "",
                  const std::vector<std::string>& environment = {});
// The same, in the background.
std::future<ToolRun> startTablet(const std::vector<std::string>& arguments,
                                 const std::string& script = "");
// Runs the service script of this repository (scripts/services/avahi-netns) with arguments.
int runServiceScript(const std::string& arguments);

}  // namespace integration
