#include "small_frames.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "blocking_socket.hpp"
#include "bridge/frame_reader.hpp"
#include "support/asio_agent.hpp"
#include "support/loopback_midi.hpp"
#include "support/recording_log.hpp"

namespace bench {
namespace {

using Clock = std::chrono::steady_clock;

double median(std::vector<double> values) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

std::vector<std::uint8_t> streamOf(std::size_t frames) {
    std::vector<std::uint8_t> stream(frames * 6);
    for (std::size_t i = 0; i < frames; ++i) {
        std::uint8_t* frame = stream.data() + i * 6;
        frame[2] = 3;
        frame[3] = 0x90;
        frame[4] = static_cast<std::uint8_t>(i & 0x7F);
        frame[5] = 0x7F;
    }
    return stream;
}

// The baseline: one read() into a buffer at a time, frames cut out of it, each payload touched.
class PlainReader {
  public:
    explicit PlainReader(LoopbackListener& listener)
        : thread_([this, &listener] { run(listener); }) {}
    ~PlainReader() { thread_.join(); }

    std::uint64_t frames() const { return frames_.load(std::memory_order_acquire); }

  private:
    void run(LoopbackListener& listener) {
        auto socket = listener.accept();
        if (!socket)
            return;
        std::vector<std::uint8_t> buffer(64 * 1024);
        bridge::FrameReader reader;
        std::uint64_t count = 0;
        for (std::size_t got; (got = socket->readSome(buffer)) > 0;) {
            reader.append(std::span(buffer).first(got));
            while (auto frame = reader.next()) {
                benchmark::DoNotOptimize(frame->payload.data());
                ++count;
            }
            frames_.store(count, std::memory_order_release);
        }
    }

    std::atomic<std::uint64_t> frames_{0};
    std::thread thread_;
};

// Sends the stream and returns frames per second, timed until `counted` shows them all.
template <class Counter>
double timedRound(BlockingSocket& socket, const std::vector<std::uint8_t>& stream,
                  std::size_t frames, Counter counted, bool& complete) {
    const std::uint64_t before = counted();
    const auto start = Clock::now();
    std::thread sender([&] { socket.writeAll(stream); });
    const auto deadline = start + std::chrono::seconds(60);
    while (counted() < before + frames && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    const auto end = Clock::now();
    sender.join();
    if (counted() < before + frames) {
        complete = false;
        return 0;
    }
    return static_cast<double>(frames) / std::chrono::duration<double>(end - start).count();
}

}  // namespace

SmallFrames measureSmallFrames(std::size_t framesPerRound, int rounds) {
    SmallFrames result;
    const auto stream = streamOf(framesPerRound);

    LoopbackListener listener;
    auto plainSocket = BlockingSocket::connectTo(listener.port());
    PlainReader plain(listener);

    testing_support::LoopbackMidi midi(testing_support::LoopbackMidi::Mode::sink);
    testing_support::RecordingLog log;
    testing_support::AsioAgent agent(midi, log, "Bench Mac");
    const std::uint16_t port = agent.start();
    auto tablet = port != 0 ? BlockingSocket::connectTo(port) : std::nullopt;
    if (!plainSocket || !tablet) {
        if (plainSocket)
            plainSocket->shutdownSend();  // lets the plain reader finish
        result.complete = false;
        return result;
    }

    std::vector<double> plainRates, agentRates;
    for (int round = 0; round < rounds; ++round) {
        plainRates.push_back(timedRound(
            *plainSocket, stream, framesPerRound, [&] { return plain.frames(); }, result.complete));
        agentRates.push_back(timedRound(
            *tablet, stream, framesPerRound, [&] { return midi.messagesToDaw(); },
            result.complete));
    }
    plainSocket->shutdownSend();
    result.baseline = median(plainRates);
    result.agent = median(agentRates);
    return result;
}

}  // namespace bench
