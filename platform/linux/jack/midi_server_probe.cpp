#include "platform/linux/jack/midi_server_probe.hpp"

#include <jack/jack.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace platform::linux_backend {
namespace {

// PipeWire's server for this user answers on its socket in the runtime folder.
bool pipeWireRuns() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime == nullptr || runtime[0] != '/')
        return false;
    const char* remote = std::getenv("PIPEWIRE_REMOTE");
    const std::string path = std::string(runtime) + "/" +
                             (remote != nullptr && remote[0] != '\0' ? remote : "pipewire-0");
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const bool answers =
        ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return answers;
}

// PipeWire's own JACK library (package pipewire-jack), through which a JACK program joins it.
bool pipeWireJackLibrary() {
    for (const char* folder :
         {"/usr/lib/x86_64-linux-gnu", "/usr/lib/aarch64-linux-gnu", "/usr/lib64", "/usr/lib"}) {
        std::error_code error;
        if (std::filesystem::exists(std::string(folder) + "/pipewire-0.3/jack/libjack.so.0", error))
            return true;
    }
    return false;
}

void quiet(const char*) {}

}  // namespace

MidiServerAnswer probeMidiServer() {
    MidiServerAnswer answer;
    // The answer is the report: the library's own messages about a missing server are not.
    jack_set_error_function(&quiet);
    jack_set_info_function(&quiet);
    jack_status_t status{};
    jack_client_t* client = jack_client_open("Velmora check", JackNoStartServer, &status);
    if (client != nullptr) {
        const char* server = std::getenv("JACK_DEFAULT_SERVER");
        answer.server = MidiServerAnswer::Server::jack;
        answer.found = std::string("a JACK server answers (\"") +
                       (server != nullptr && server[0] != '\0' ? server : "default") + "\")";
        jack_client_close(client);
        return answer;
    }
    if (pipeWireRuns()) {
        if (pipeWireJackLibrary()) {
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
    answer.found = "no JACK server and no PipeWire answers for this user";
    answer.mend =
        "start PipeWire (systemctl --user start pipewire wireplumber) or a JACK server "
        "(QjackCtl, or jackd -d alsa), as the user who runs the DAW";
    return answer;
}

}  // namespace platform::linux_backend
