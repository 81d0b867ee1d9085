#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/result.hpp"

namespace jack_integration {

// A process of the test's own, ended with it: it gets SIGTERM when the test process dies.
// `environment` is all it sees; standard output and error go to `logPath`.
class OwnProcess {
  public:
    OwnProcess(const std::vector<std::string>& arguments,
               const std::map<std::string, std::string>& environment, const std::string& logPath);
    OwnProcess(const OwnProcess&) = delete;
    OwnProcess& operator=(const OwnProcess&) = delete;
    ~OwnProcess();

    pid_t pid() const { return pid_; }
    bool running();
    // Its wait status once it has ended by itself, waiting at most `limit`; nothing when it is
    // still running then (it is left running).
    std::optional<int> waitForExit(std::chrono::milliseconds limit);
    // SIGTERM, then its wait status; SIGKILL and nothing when it does not end within `limit`.
    std::optional<int> stop(std::chrono::milliseconds limit = std::chrono::seconds(5));

  private:
    pid_t pid_ = -1;
};

// This process's environment without what points a program at a JACK or PipeWire server or
// library, so that only what a test adds decides where its programs go.
std::map<std::string, std::string> plainEnvironment();

// Runs a program to its end (at most `limit`) and returns what it printed; nothing when it
// failed.
std::optional<std::string> runTool(const std::vector<std::string>& arguments,
                                   const std::map<std::string, std::string>& environment,
                                   std::chrono::milliseconds limit = std::chrono::seconds(10));

// A private PipeWire with WirePlumber, as a desktop session runs it for its user: a runtime
// folder of its own (mktemp) with the socket under its default name, "pipewire-0", and a
// session bus there. Its clients find it through XDG_RUNTIME_DIR alone, as in a session.
class PrivatePipeWire {
  public:
    PrivatePipeWire();
    PrivatePipeWire(const PrivatePipeWire&) = delete;
    PrivatePipeWire& operator=(const PrivatePipeWire&) = delete;
    ~PrivatePipeWire();

    // Starts PipeWire and WirePlumber (and the bus, once), and waits until JACK clients can
    // connect and the metadata store is there.
    platform::Result<void> start();
    // Stops WirePlumber and, once its metadata store is gone, starts it again, as a session
    // restarts it; done once the new store is there.
    platform::Result<void> restartWirePlumber();
    // Stops PipeWire and WirePlumber; the folder and the bus stay, as in a session that
    // restarts its PipeWire.
    void stop();
    const std::string& runtimeFolder() const { return folder_; }
    // The environment of a program of this session: plainEnvironment() and XDG_RUNTIME_DIR, and
    // the session bus.
    std::map<std::string, std::string> sessionEnvironment() const;
    // Runs a JACK tool of PipeWire's through pw-jack in this session.
    std::optional<std::string> jackTool(std::vector<std::string> arguments) const;

  private:
    std::string folder_;
    std::optional<OwnProcess> bus_;
    std::optional<OwnProcess> pipewire_;
    std::optional<OwnProcess> wireplumber_;

    platform::Result<void> startWirePlumber();
    bool hasStore() const;
};

bool pipeWireInstalled();

}  // namespace jack_integration
