#include "platform/linux/processes/start_environment.hpp"

extern char** environ;

namespace platform::linux_backend {
namespace {

std::vector<std::string> copyOfEnvironment() {
    std::vector<std::string> entries;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry)
        entries.emplace_back(*entry);
    return entries;
}

// Taken while the program's static objects are made, before main() runs and so before any
// setenv() of ours.
const std::vector<std::string> taken = copyOfEnvironment();

}  // namespace

const std::vector<std::string>& startEnvironment() {
    return taken;
}

}  // namespace platform::linux_backend
