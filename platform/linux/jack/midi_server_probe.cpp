#include "platform/linux/jack/midi_server_probe.hpp"

#include <cstdlib>
#include <memory>

#include "platform/linux/jack/jack_library.hpp"

namespace platform::linux_backend {
namespace {

void ignoreServerMessage(const char*) {}

// Whether a client of `library` can join its server now, without starting one.
bool joins(const std::shared_ptr<const JackLibrary>& library) {
    if (!library)
        return false;
    // The answer is the report: the library's own messages about a missing server are not.
    library->setErrorFunction(&ignoreServerMessage);
    library->setInfoFunction(&ignoreServerMessage);
    jack_status_t status{};
    jack_client_t* client = library->clientOpen("Velmora check", JackNoStartServer, &status);
    if (client == nullptr)
        return false;
    library->clientClose(client);
    return true;
}

}  // namespace

MidiServerAnswer probeMidiServer() {
    MidiServerAnswer answer;
    // The same order as the backend's: a JACK server through jackd2's library, else PipeWire
    // through its own copy.
    const auto jack = JackLibrary::load(jackLibraryName);
    if (jack && jack->kind == JackServerKind::jack && joins(jack)) {
        const char* server = std::getenv("JACK_DEFAULT_SERVER");
        answer.server = MidiServerAnswer::Server::jack;
        answer.found = std::string("a JACK server answers (\"") +
                       (server != nullptr && server[0] != '\0' ? server : "default") + "\")";
        return answer;
    }
    if (pipeWireAnswers()) {
        const auto pipeWire = JackLibrary::load(pipeWireJackLibraryPath);
        if (pipeWire) {
            answer.server = MidiServerAnswer::Server::pipeWire;
            answer.found = "PipeWire runs for this user, with its JACK library";
            return answer;
        }
        answer.found = "PipeWire runs for this user, but its JACK library is not installed";
        answer.mend =
            "sudo apt-get install pipewire-jack (Fedora: sudo dnf install "
            "pipewire-jack-audio-connection-kit)";
        return answer;
    }
    if (!jack) {
        answer.found = "no JACK library is installed, and no PipeWire answers for this user";
        answer.mend =
            "install PipeWire's JACK library (sudo apt-get install pipewire-jack) or JACK's "
            "(sudo apt-get install libjack-jackd2-0)";
        return answer;
    }
    answer.found = "no JACK server and no PipeWire answers for this user";
    answer.mend =
        "start PipeWire (systemctl --user start pipewire wireplumber) or a JACK server "
        "(QjackCtl, or jackd -d alsa), as the user who runs the DAW";
    return answer;
}

}  // namespace platform::linux_backend
