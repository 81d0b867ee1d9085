#pragma once

#include <gtest/gtest.h>

#include <sys/types.h>

#include <csignal>

#include <string>

#include "platform/result.hpp"

namespace jack_integration {

// A JACK server of the test's own: jackd with the dummy driver, real-time and asynchronous as
// users run it, under the one name all test servers share, with JACK_DEFAULT_SERVER pointing
// this process's clients at it. JACK keeps its port metadata in one store per user that all servers
// share, so tests that hold a server run one at a time (a lock file), to keep their metadata
// apart.
class JackTestServer {
  public:
    JackTestServer();
    JackTestServer(const JackTestServer&) = delete;
    JackTestServer& operator=(const JackTestServer&) = delete;
    ~JackTestServer();

    // Starts jackd and waits until a client can connect. Fails when jackd cannot be run or does
    // not answer within ten seconds.
    platform::Result<void> start();
    // Stops the server this object started, by its process id, with `signal` (SIGKILL: as if
    // it died). Files a dead server leaves behind are removed, so that it can start again.
    void stop(int signal = SIGTERM);
    bool running() const { return pid_ > 0 || pipeWire_; }
    const std::string& name() const { return name_; }

  private:
    std::string pidPath() const;
    void stopOrphan();

    std::string name_;
    std::string logPath_;
    pid_t pid_ = -1;
    bool realtime_ = true;
    bool pipeWire_ = false;  // a PipeWire of scripts/pipewire, not jackd
    int lock_ = -1;
};

bool inCi();
// With VELMORA_MIDI_SERVER=pipewire (and the tests run through pw-jack) each test server is a
// private PipeWire with WirePlumber from scripts/pipewire instead of jackd.
bool onPipeWire();

}  // namespace jack_integration

// Starts `server`; skips the test when JACK cannot be had and it is run by hand, fails it in CI.
#define VELMORA_START_JACK(server)                                                        \
    do {                                                                                  \
        if (auto started = (server).start(); !started) {                                  \
            if (jack_integration::inCi())                                                 \
                FAIL() << "no JACK server could be started: " << started.fail().reason;   \
            GTEST_SKIP() << "no JACK server could be started: " << started.fail().reason; \
        }                                                                                 \
    } while (false)
