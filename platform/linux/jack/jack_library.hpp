#pragma once

#include <jack/jack.h>
#include <jack/metadata.h>
#include <jack/midiport.h>

#include <memory>
#include <optional>
#include <string>

namespace platform::linux_backend {

// Which server a JACK library talks to: jackd2's own library reaches a JACK server, PipeWire's
// copy reaches PipeWire.
enum class JackServerKind { jack, pipeWire };

// The JACK calls the backend makes, from a JACK library loaded at run time. The program links
// no JACK library, so that it can choose jackd2's or PipeWire's at run time as the servers that
// answer change; JACK's headers give the types.
struct JackLibrary {
    JackServerKind kind = JackServerKind::jack;
    std::string path;  // where it was loaded from, for the log

    decltype(&::jack_client_open) clientOpen = nullptr;
    decltype(&::jack_client_close) clientClose = nullptr;
    decltype(&::jack_get_client_name) getClientName = nullptr;
    decltype(&::jack_client_thread_id) clientThreadId = nullptr;
    decltype(&::jack_set_process_callback) setProcessCallback = nullptr;
    decltype(&::jack_on_shutdown) onShutdown = nullptr;
    decltype(&::jack_on_info_shutdown) onInfoShutdown = nullptr;
    decltype(&::jack_activate) activate = nullptr;
    decltype(&::jack_set_error_function) setErrorFunction = nullptr;
    decltype(&::jack_set_info_function) setInfoFunction = nullptr;
    decltype(&::jack_last_frame_time) lastFrameTime = nullptr;
    decltype(&::jack_port_register) portRegister = nullptr;
    decltype(&::jack_port_uuid) portUuid = nullptr;
    decltype(&::jack_port_get_buffer) portGetBuffer = nullptr;
    decltype(&::jack_port_by_name) portByName = nullptr;
    decltype(&::jack_get_ports) getPorts = nullptr;
    decltype(&::jack_free) free = nullptr;
    decltype(&::jack_midi_get_event_count) midiGetEventCount = nullptr;
    decltype(&::jack_midi_event_get) midiEventGet = nullptr;
    decltype(&::jack_midi_clear_buffer) midiClearBuffer = nullptr;
    decltype(&::jack_midi_max_event_size) midiMaxEventSize = nullptr;
    decltype(&::jack_midi_event_reserve) midiEventReserve = nullptr;
    decltype(&::jack_set_property) setProperty = nullptr;
    decltype(&::jack_remove_properties) removeProperties = nullptr;
    decltype(&::jack_get_property) getProperty = nullptr;
    decltype(&::jack_get_all_properties) getAllProperties = nullptr;
    decltype(&::jack_free_description) freeDescription = nullptr;
    decltype(&::jack_get_version_string) getVersionString = nullptr;

    // Loads the library `file` (a name the dynamic loader looks up, or a path, which may hold
    // the loader's $LIB) with every call above; nothing when it is missing or lacks one. The
    // library stays loaded for the life of the process. Its kind is read from its version text,
    // which PipeWire's copy marks.
    static std::shared_ptr<const JackLibrary> load(const std::string& file);
};

// jackd2's library, as every JACK program finds it. Where PipeWire's copy replaces it for the
// whole system, this finds that one.
inline constexpr const char* jackLibraryName = "libjack.so.0";
// PipeWire's copy, where pw-jack points programs at it: the loader fills in $LIB with the
// system's library folder (lib/x86_64-linux-gnu on Debian, lib64 on Fedora).
inline constexpr const char* pipeWireJackLibraryPath = "/usr/$LIB/pipewire-0.3/jack/libjack.so.0";

// Where this user's PipeWire listens, found as PipeWire's own clients find it: PIPEWIRE_REMOTE
// names the socket (a path, or a name in the runtime folder), PIPEWIRE_RUNTIME_DIR or else
// XDG_RUNTIME_DIR is that folder, and "pipewire-0" the name. Nothing without a folder.
std::optional<std::string> pipeWireSocketPath(const char* remote, const char* runtimeDir,
                                              const char* xdgRuntimeDir);
// Whether a PipeWire server accepts a connection on `socketPath` now; never waits.
bool pipeWireAnswers(const std::string& socketPath);
// The same for this process's environment.
bool pipeWireAnswers();

}  // namespace platform::linux_backend
