#include "app/command_line.hpp"

namespace app {

Command parseArguments(const std::vector<std::string>& arguments) {
    if (arguments.empty())
        return Command::run;
    if (arguments.size() > 1)
        return Command::wrong;
    const std::string& option = arguments.front();
    if (option == "--check")
        return Command::check;
    if (option == "--help" || option == "-h")
        return Command::help;
    if (option == "--version")
        return Command::version;
    return Command::wrong;
}

std::string usageLine(const std::string& program) {
    return "Usage: " + program + " [--check | --help | --version]";
}

std::string helpText(const std::string& program) {
    return usageLine(program) +
           "\n"
           "Velmora by Brisvane: relays HUI MIDI between a DAW and the tablet app.\n"
           "\n"
           "Without an option it runs the agent: the MIDI ports \"QX Velmora\" for the DAW, a TCP\n"
           "service advertised by DNS-SD for the tablet, and its status item (in the panel, on\n"
           "the terminal, or in the log).\n"
           "\n"
           "  --check    says, one line each, whether what the agent needs is there, and how to\n"
           "             mend what is missing; changes nothing. Exit status 0 when the agent can\n"
           "             serve a tablet, 1 when it cannot.\n"
           "  --help     this text\n"
           "  --version  the version\n";
}

}  // namespace app
