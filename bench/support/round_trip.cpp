#include "round_trip.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "blocking_socket.hpp"
#include "support/asio_agent.hpp"
#include "support/loopback_midi.hpp"
#include "support/recording_log.hpp"

namespace bench {
namespace {

using Clock = std::chrono::steady_clock;

double microsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

constexpr std::array<std::uint8_t, 6> probe{0, 0, 3, 0x90, 0x40, 0x7F};

// Serves one connection: reads six bytes and writes them back until the peer goes.
std::thread echoServer(LoopbackListener& listener) {
    return std::thread([&listener] {
        auto socket = listener.accept();
        if (!socket)
            return;
        std::array<std::uint8_t, probe.size()> bytes{};
        while (socket->readExactly(bytes) && socket->writeAll(bytes)) {
        }
    });
}

}  // namespace

RoundTrip measureRoundTrip(int blocks, int perBlock) {
    RoundTrip result;

    LoopbackListener listener;
    std::thread server = echoServer(listener);
    auto plain = BlockingSocket::connectTo(listener.port());

    testing_support::LoopbackMidi midi(testing_support::LoopbackMidi::Mode::loop);
    testing_support::RecordingLog log;
    testing_support::AsioAgent agent(midi, log, "Bench Mac");
    const std::uint16_t port = agent.start();
    auto tablet = port != 0 ? BlockingSocket::connectTo(port) : std::nullopt;
    if (!plain || !tablet) {
        if (plain)
            plain->shutdownSend();
        server.join();
        return result;
    }
    FrameSource frames(*tablet);
    (void)frames.next();  // hello

    std::array<std::uint8_t, probe.size()> echoed{};
    const auto plainTrip = [&]() -> double {
        const auto start = Clock::now();
        if (!plain->writeAll(probe) || !plain->readExactly(echoed))
            return -1;
        return microsSince(start);
    };
    const auto agentTrip = [&]() -> double {
        const auto start = Clock::now();
        if (!tablet->writeAll(probe))
            return -1;
        const auto frame = frames.nextMidi();
        const double took = microsSince(start);
        if (!frame)
            return -1;
        if (!std::equal(frame->payload.begin(), frame->payload.end(), probe.begin() + 3,
                        probe.end()))
            ++result.mismatches;
        return took;
    };

    // Warm both paths (caches, the agent's first allocations, the counter watch's first report).
    for (int i = 0; i < perBlock; ++i) {
        plainTrip();
        agentTrip();
    }
    std::vector<double> plainSamples, agentSamples;
    for (int block = 0; block < blocks; ++block) {
        for (int i = 0; i < perBlock; ++i) {
            if (const double took = plainTrip(); took >= 0)
                plainSamples.push_back(took);
        }
        for (int i = 0; i < perBlock; ++i) {
            if (const double took = agentTrip(); took >= 0)
                agentSamples.push_back(took);
        }
    }
    plain->shutdownSend();
    server.join();
    result.baseline = summarize(std::move(plainSamples));
    result.agent = summarize(std::move(agentSamples));
    return result;
}

}  // namespace bench
