#pragma once

#include <string>
#include <vector>

namespace app {

// What the program was asked to do. It takes one option at most, and no other arguments.
enum class Command { run, check, help, version, wrong };

Command parseArguments(const std::vector<std::string>& arguments);

// The usage line, for `program` as it was started.
std::string usageLine(const std::string& program);

// The text of --help.
std::string helpText(const std::string& program);

}  // namespace app
