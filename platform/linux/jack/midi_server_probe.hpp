#pragma once

#include <string>

namespace platform::linux_backend {

// Which MIDI server the agent would join now, as `--check` reports it.
struct MidiServerAnswer {
    enum class Server { none, jack, pipeWire };
    Server server = Server::none;
    // What was found, in a few words ("a JACK server answers", ...).
    std::string found;
    // When nothing the agent can join answers: the command or package that mends it.
    std::string mend;
};

// Asks the way the MIDI backend joins a server, without starting one and without registering
// any port; the client it may open is closed again. Blocks while a server is slow to answer.
MidiServerAnswer probeMidiServer();

}  // namespace platform::linux_backend
