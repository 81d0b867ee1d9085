#include "platform/linux/jack/jack_library.hpp"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string_view>

namespace platform::linux_backend {
namespace {

template <class Function>
bool resolve(void* handle, const char* name, Function& out) {
    // Only the library's own symbol, never one a library loaded earlier exports.
    out = reinterpret_cast<Function>(::dlsym(handle, name));
    return out != nullptr;
}

}  // namespace

std::shared_ptr<const JackLibrary> JackLibrary::load(const std::string& file) {
    // Local, so that neither copy's symbols are seen by the other when both are loaded.
    void* handle = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr)
        return nullptr;
    auto library = std::make_shared<JackLibrary>();
    library->path = file;
    const bool complete =
        resolve(handle, "jack_client_open", library->clientOpen) &&
        resolve(handle, "jack_client_close", library->clientClose) &&
        resolve(handle, "jack_get_client_name", library->getClientName) &&
        resolve(handle, "jack_client_thread_id", library->clientThreadId) &&
        resolve(handle, "jack_set_process_callback", library->setProcessCallback) &&
        resolve(handle, "jack_on_shutdown", library->onShutdown) &&
        resolve(handle, "jack_on_info_shutdown", library->onInfoShutdown) &&
        resolve(handle, "jack_activate", library->activate) &&
        resolve(handle, "jack_set_error_function", library->setErrorFunction) &&
        resolve(handle, "jack_set_info_function", library->setInfoFunction) &&
        resolve(handle, "jack_last_frame_time", library->lastFrameTime) &&
        resolve(handle, "jack_port_register", library->portRegister) &&
        resolve(handle, "jack_port_uuid", library->portUuid) &&
        resolve(handle, "jack_port_get_buffer", library->portGetBuffer) &&
        resolve(handle, "jack_port_by_name", library->portByName) &&
        resolve(handle, "jack_get_ports", library->getPorts) &&
        resolve(handle, "jack_free", library->free) &&
        resolve(handle, "jack_midi_get_event_count", library->midiGetEventCount) &&
        resolve(handle, "jack_midi_event_get", library->midiEventGet) &&
        resolve(handle, "jack_midi_clear_buffer", library->midiClearBuffer) &&
        resolve(handle, "jack_midi_max_event_size", library->midiMaxEventSize) &&
        resolve(handle, "jack_midi_event_reserve", library->midiEventReserve) &&
        resolve(handle, "jack_set_property", library->setProperty) &&
        resolve(handle, "jack_remove_properties", library->removeProperties) &&
        resolve(handle, "jack_get_property", library->getProperty) &&
        resolve(handle, "jack_get_all_properties", library->getAllProperties) &&
        resolve(handle, "jack_free_description", library->freeDescription) &&
        resolve(handle, "jack_get_version_string", library->getVersionString);
    // The handle stays open: a library with threads of its own is never unloaded under them.
    if (!complete)
        return nullptr;
    const char* version = library->getVersionString();
    library->kind = version != nullptr && std::strstr(version, "PipeWire") != nullptr
                        ? JackServerKind::pipeWire
                        : JackServerKind::jack;
    return library;
}

std::optional<std::string> pipeWireSocketPath(const char* remote, const char* runtimeDir,
                                              const char* xdgRuntimeDir) {
    const std::string name = remote != nullptr && remote[0] != '\0' ? remote : "pipewire-0";
    if (name.front() == '/')
        return name;
    for (const char* folder : {runtimeDir, xdgRuntimeDir}) {
        if (folder != nullptr && folder[0] != '\0')
            return std::string(folder) + "/" + name;
    }
    return std::nullopt;
}

bool pipeWireAnswers(const std::string& socketPath) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (socketPath.size() >= sizeof(address.sun_path))
        return false;
    std::memcpy(address.sun_path, socketPath.data(), socketPath.size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return false;
    // A socket a stopped server left behind refuses; a live one accepts at once.
    const bool answers =
        ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    ::close(fd);
    return answers;
}

bool pipeWireAnswers() {
    const auto path =
        pipeWireSocketPath(std::getenv("PIPEWIRE_REMOTE"), std::getenv("PIPEWIRE_RUNTIME_DIR"),
                           std::getenv("XDG_RUNTIME_DIR"));
    return path && pipeWireAnswers(*path);
}

}  // namespace platform::linux_backend
