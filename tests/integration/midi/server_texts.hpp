#pragma once

#include <string>

#include "jack_test_server.hpp"
#include "platform/linux/jack/jack_connection.hpp"
#include "platform/linux/jack/jack_library.hpp"

namespace jack_integration {

// What the agent says about its server in the tests' set-up: on PipeWire with
// VELMORA_MIDI_SERVER=pipewire, else on jackd.
inline std::string serverName() {
    return onPipeWire() ? "PipeWire" : "the JACK server";
}
inline std::string onServerLine() {
    return "MIDI: on " + serverName() + " as \"Brisvane Velmora\"";
}
inline std::string serverWentLine() {
    return "MIDI: " + serverName() + " went away; looking for it again";
}
// The problem while no server answers; PipeWire is offered only where its JACK library is.
inline std::string noServerProblem() {
    return platform::linux_backend::JackLibrary::load(
               platform::linux_backend::pipeWireJackLibraryPath)
               ? platform::linux_backend::noServerProblem
               : "JACK server not running";
}
inline std::string noServerLine() {
    return noServerProblem() == platform::linux_backend::noServerProblem
               ? "MIDI: no JACK or PipeWire server is running; the ports appear once one starts"
               : "MIDI: JACK server not running; trying again";
}

}  // namespace jack_integration
