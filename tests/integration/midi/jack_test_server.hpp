#pragma once

#include <gtest/gtest.h>

#include <sys/types.h>

#include <csignal>

#include <string>

#include "integration/common.hpp"
#include "platform/result.hpp"

namespace jack_integration {

// The agent's two MIDI ports, as other clients of the server name them.
inline const std::string sourcePort = "Brisvane Velmora:QX Velmora out";
inline const std::string destinationPort = "Brisvane Velmora:QX Velmora in";

// How the server runs its clients. On an asynchronous server a client that answers in a later
// cycle loses what it wrote now and then, whatever the client does, so tests that compare exact
// sequences run on a synchronous one.
enum class JackMode { synchronous, asynchronous };

// A JACK server of the test's own: jackd with the dummy driver, real-time where allowed, under
// a name of its own, with JACK_DEFAULT_SERVER pointing this process's clients at it. It is a
// child of this process that ends with it (PR_SET_PDEATHSIG), and its log is in a folder made
// for it alone. JACK keeps its port metadata in one store per user that all servers share, so
// a process that holds a server takes a lock of the user's own for as long as it runs.
class JackTestServer {
  public:
    explicit JackTestServer(JackMode mode = JackMode::synchronous);
    JackTestServer(const JackTestServer&) = delete;
    JackTestServer& operator=(const JackTestServer&) = delete;
    ~JackTestServer();

    // Starts jackd and waits until a client can connect. Fails when jackd cannot be run or does
    // not answer within ten seconds.
    platform::Result<void> start();
    // Stops the server this object started, by its process id, with `signal` (SIGKILL: as if
    // it died). Files a dead server leaves behind are removed, so that it can start again.
    void stop(int signal = SIGTERM);
    bool running() const { return pid_ > 0 || pipeWire_ || adopted_; }
    const std::string& name() const { return name_; }
    JackMode mode() const { return mode_; }

  private:
    friend JackTestServer& sharedServer();

    // Points this process's JACK clients at this server.
    void makeDefault() const;
    // The runtime folder of a PipeWire of scripts/pipewire, inside folder_.
    std::string pipeWireFolder() const;

    JackMode mode_;
    std::string name_;
    std::string folder_;  // made with mkdtemp, removed with the object
    std::string logPath_;
    pid_t pid_ = -1;
    bool pipeWire_ = false;  // a PipeWire of scripts/pipewire, not jackd
    bool adopted_ = false;   // a server the test run started, never stopped here
};

// The synchronous server all tests of this process share, started on first use and stopped
// when the process ends. Only tests that stop or restart a server own one. When
// VELMORA_TEST_JACK_SERVER names a server that answers (a synchronous one the test run started
// for all its test processes), that one is used instead and left running.
JackTestServer& sharedServer();

// With VELMORA_MIDI_SERVER=pipewire (and the tests run through pw-jack) each test server is a
// private PipeWire with WirePlumber from scripts/pipewire instead of jackd.
bool onPipeWire();

}  // namespace jack_integration

// Starts `server`; skips the test when JACK cannot be had and it is run by hand, fails it in CI.
#define VELMORA_START_JACK(server)                                                        \
    do {                                                                                  \
        if (auto started = (server).start(); !started) {                                  \
            if (integration::inCi())                                                      \
                FAIL() << "no JACK server could be started: " << started.fail().reason;   \
            GTEST_SKIP() << "no JACK server could be started: " << started.fail().reason; \
        }                                                                                 \
    } while (false)
