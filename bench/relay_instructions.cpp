// Relays frames through the agent on one thread, for valgrind --tool=callgrind: instruction
// counts are repeatable on a shared machine where times are not. Only measuredRun() is
// counted (--toggle-collect=measuredRun); setup, warm-up and the peer's own work are not.
//
// Usage: relay_instructions MODE FRAMES
//   tablet-to-daw           midi frames from the tablet, handed to MIDI by the agent
//   tablet-to-daw-baseline  the same bytes read into a buffer and cut into frames
//   daw-to-tablet           DAW messages, handed over on the network queue's thread, sent to
//                           the tablet as midi frames by the agent
//   daw-to-tablet-baseline  the same frames built and written with one send() each
//   round-trip              tablet → agent → MIDI loopback → agent → tablet
//   round-trip-baseline     a plain echo: read six bytes, write them back
#include <sys/socket.h>
#include <unistd.h>

#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bridge/bridge.hpp"
#include "bridge/frame.hpp"
#include "bridge/frame_reader.hpp"
#include "platform/linux/net/asio_connection.hpp"
#include "platform/linux/queues/asio_queue.hpp"
#include "support/fake_midi.hpp"
#include "support/fake_network.hpp"
#include "support/loopback_midi.hpp"
#include "support/manual_queue.hpp"
#include "support/model_accessibility.hpp"
#include "support/recording_log.hpp"
#include "support/recording_sleeper.hpp"

namespace {

namespace linux_backend = platform::linux_backend;
using Bytes = std::vector<std::uint8_t>;

constexpr std::array<std::uint8_t, 3> message{0x90, 0x40, 0x7F};
constexpr std::array<std::uint8_t, 6> frame{0, 0, 3, 0x90, 0x40, 0x7F};

// A connected pair of local stream sockets with room for every frame of a run.
struct SocketPair {
    SocketPair() {
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
            std::abort();
        const int room = 8 * 1024 * 1024;
        for (const int fd : fds) {
            ::setsockopt(fd, SOL_SOCKET, SO_SNDBUFFORCE, &room, sizeof room);
            ::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &room, sizeof room);
        }
    }
    ~SocketPair() {
        for (const int fd : fds) {
            if (fd >= 0)
                ::close(fd);
        }
    }
    int fds[2] = {-1, -1};
};

void writeFrames(int fd, std::size_t count) {
    Bytes bytes(count * frame.size());
    for (std::size_t i = 0; i < count; ++i)
        std::copy(frame.begin(), frame.end(),
                  bytes.begin() + static_cast<std::ptrdiff_t>(i * frame.size()));
    std::size_t at = 0;
    while (at < bytes.size()) {
        const auto sent = ::send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
        if (sent <= 0)
            std::abort();
        at += static_cast<std::size_t>(sent);
    }
}

std::size_t drain(int fd) {
    std::array<std::uint8_t, 65536> buffer{};
    std::size_t total = 0;
    for (;;) {
        const auto got = ::recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
        if (got <= 0)
            return total;
        total += static_cast<std::size_t>(got);
    }
}

// The agent on a network queue this thread drives, with MIDI looped or sunk in memory; the
// tablet is the other end of a socket pair.
struct Agent {
    explicit Agent(testing_support::LoopbackMidi::Mode mode) : midi(mode) {
        platform::Identity identity;
        identity.macName = "Bench Mac";
        bridge = bridge::Bridge::make(identity, {mainQueue, netQueue, axQueue, network, midi,
                                                 defaults, log, accessibility, sleeper});
        bridge->start();
        asio::ip::tcp::socket socket(netQueue.context());
        std::error_code error;
        socket.assign(asio::ip::tcp::v6(), sockets.fds[0], error);
        if (error)
            std::abort();
        sockets.fds[0] = -1;  // the connection owns it now
        network.listeners.back()->connect(
            std::make_shared<linux_backend::AsioConnection>(std::move(socket)));
        settle();
        drain(tablet());  // hello
    }

    int tablet() const { return sockets.fds[1]; }

    // Runs ready work until there is none.
    void settle() {
        while (netQueue.context().poll() > 0 || scheduler.runOne()) {
        }
    }

    // Runs work until MIDI has seen `target` messages.
    void until(std::uint64_t target) {
        int idle = 0;
        while (midi.messagesToDaw() < target && idle < 1000)
            idle = netQueue.context().poll() > 0 ? 0 : idle + 1;
        settle();
    }

    SocketPair sockets;
    testing_support::ManualScheduler scheduler;
    testing_support::ManualQueue& mainQueue = scheduler.makeQueue("main");
    testing_support::ManualQueue& axQueue = scheduler.makeQueue("qx.velmora.ax");
    linux_backend::AsioQueue netQueue{"qx.velmora.net", linux_backend::AsioQueue::Thread::caller};
    testing_support::FakeNetwork network;
    testing_support::LoopbackMidi midi;
    testing_support::FakeDefaults defaults;
    testing_support::RecordingLog log;
    testing_support::ModelAccessibility accessibility;
    testing_support::RecordingSleeper sleeper{accessibility};
    std::shared_ptr<bridge::Bridge> bridge;
};

using Run = std::function<void(std::size_t frames)>;

// Each mode: what to do before a run and after it (neither counted), and the run itself.
// finish() says how many frames of the run arrived where they should.
struct Mode {
    std::function<void(std::size_t)> prepare;
    Run run;
    std::function<std::size_t()> finish;
};

// Frames that reached MIDI since the last call.
std::function<std::size_t()> midiFrames(Agent& agent) {
    auto seen = std::make_shared<std::uint64_t>(0);
    return [&agent, seen] {
        const std::uint64_t now = agent.midi.messagesToDaw();
        return static_cast<std::size_t>(now - std::exchange(*seen, now));
    };
}

// Frames that reached the socket `fd` since the last call.
std::function<std::size_t()> framesAt(int fd) {
    return [fd] { return drain(fd) / frame.size(); };
}

Mode tabletToDaw(Agent& agent) {
    return {[&agent](std::size_t n) { writeFrames(agent.tablet(), n); },
            [&agent](std::size_t n) { agent.until(agent.midi.messagesToDaw() + n); },
            midiFrames(agent)};
}

// The DAW's messages are handed over on the network queue's thread, one by one, as the JACK
// backend's delivery does once the ring's wake has reached that thread.
Mode dawToTablet(Agent& agent) {
    return {[](std::size_t) {},
            [&agent](std::size_t n) {
                asio::post(agent.netQueue.context(), [&agent, n] {
                    for (std::size_t i = 0; i < n; ++i)
                        agent.midi.sendToDestination(message);
                });
                agent.settle();
            },
            framesAt(agent.tablet())};
}

Mode roundTrip(Agent& agent) {
    auto toMidi = midiFrames(agent);
    return {[&agent](std::size_t n) { writeFrames(agent.tablet(), n); },
            [&agent](std::size_t n) { agent.until(agent.midi.messagesToDaw() + n); },
            [&agent, toMidi] {
                const std::size_t looped = toMidi();
                const std::size_t back = drain(agent.tablet()) / frame.size();
                return looped == back ? back : 0;
            }};
}

// Baselines on a bare socket pair: fds[0] is the reading, sending or echoing side.
Mode plainReader(SocketPair& pair) {
    auto frames = std::make_shared<std::size_t>(0);
    return {[&pair](std::size_t n) { writeFrames(pair.fds[1], n); },
            [&pair, frames](std::size_t n) {
                std::array<std::uint8_t, 65536> buffer{};
                bridge::FrameReader reader;
                while (*frames < n) {
                    const auto got = ::recv(pair.fds[0], buffer.data(), buffer.size(), 0);
                    if (got <= 0)
                        break;
                    reader.append(std::span(buffer).first(static_cast<std::size_t>(got)));
                    while (auto view = reader.next()) {
                        if (!view->payload.empty())
                            ++*frames;
                    }
                }
            },
            [frames] { return std::exchange(*frames, 0); }};
}

Mode plainSender(SocketPair& pair) {
    return {[](std::size_t) {},
            [&pair](std::size_t n) {
                for (std::size_t i = 0; i < n; ++i) {
                    const auto bytes = bridge::Frame::make(0, message);
                    ::send(pair.fds[0], bytes->data(), bytes->size(), MSG_NOSIGNAL);
                }
            },
            framesAt(pair.fds[1])};
}

Mode plainEcho(SocketPair& pair) {
    return {[&pair](std::size_t n) { writeFrames(pair.fds[1], n); },
            [&pair](std::size_t n) {
                std::array<std::uint8_t, frame.size()> bytes{};
                for (std::size_t i = 0; i < n; ++i) {
                    if (::recv(pair.fds[0], bytes.data(), bytes.size(), MSG_WAITALL) !=
                        static_cast<ssize_t>(bytes.size()))
                        break;
                    ::send(pair.fds[0], bytes.data(), bytes.size(), MSG_NOSIGNAL);
                }
            },
            framesAt(pair.fds[1])};
}

}  // namespace

// What callgrind counts.
extern "C" __attribute__((noinline)) void measuredRun(const Run& run, std::size_t frames) {
    run(frames);
}

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: relay_instructions MODE FRAMES\n");
        return 2;
    }
    const std::string name = argv[1];
    const std::size_t frames = std::strtoul(argv[2], nullptr, 10);
    if (frames == 0 || frames > 500000) {
        std::fprintf(stderr, "relay_instructions: FRAMES must be 1 to 500000\n");
        return 2;
    }

    std::unique_ptr<Agent> agent;
    SocketPair pair;
    Mode mode;
    if (name == "tablet-to-daw" || name == "daw-to-tablet" || name == "round-trip") {
        agent = std::make_unique<Agent>(name == "round-trip"
                                            ? testing_support::LoopbackMidi::Mode::loop
                                            : testing_support::LoopbackMidi::Mode::sink);
        mode = name == "tablet-to-daw"   ? tabletToDaw(*agent)
               : name == "daw-to-tablet" ? dawToTablet(*agent)
                                         : roundTrip(*agent);
    } else if (name == "tablet-to-daw-baseline") {
        mode = plainReader(pair);
    } else if (name == "daw-to-tablet-baseline") {
        mode = plainSender(pair);
    } else if (name == "round-trip-baseline") {
        mode = plainEcho(pair);
    } else {
        std::fprintf(stderr, "relay_instructions: unknown mode %s\n", name.c_str());
        return 2;
    }

    // A warm-up run first, so that one-time costs (first allocations, buffers growing) are
    // not counted as the price of a frame.
    mode.prepare(frames);
    mode.run(frames);
    const std::size_t warm = mode.finish();

    mode.prepare(frames);
    measuredRun(mode.run, frames);
    const std::size_t measured = mode.finish();

    std::printf("%s: %zu frames per run; %zu and %zu arrived\n", name.c_str(), frames, warm,
                measured);
    return warm == frames && measured == frames ? 0 : 1;
}
