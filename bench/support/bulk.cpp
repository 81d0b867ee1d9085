#include "bulk.hpp"

#include <algorithm>
#include <atomic>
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

constexpr std::size_t runSize = 60000;
// Bytes the DAW side lets run ahead of the tablet; well below the connection's send limit.
constexpr std::uint64_t inFlightLimit = 4 * 1024 * 1024;

double median(std::vector<double> values) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Counts the payload bytes of the midi frames that reach the tablet.
class TabletCounter {
  public:
    explicit TabletCounter(BlockingSocket& socket)
        : thread_([this, &socket] {
              FrameSource frames(socket);
              while (auto frame = frames.nextMidi())
                  bytes_.fetch_add(frame->payload.size(), std::memory_order_release);
          }) {}
    ~TabletCounter() { thread_.join(); }
    std::uint64_t bytes() const { return bytes_.load(std::memory_order_acquire); }

  private:
    std::atomic<std::uint64_t> bytes_{0};
    std::thread thread_;
};

// Counts raw bytes, as the baseline's reader.
class RawCounter {
  public:
    explicit RawCounter(LoopbackListener& listener)
        : thread_([this, &listener] {
              auto socket = listener.accept();
              if (!socket)
                  return;
              std::vector<std::uint8_t> buffer(256 * 1024);
              for (std::size_t got; (got = socket->readSome(buffer)) > 0;)
                  bytes_.fetch_add(got, std::memory_order_release);
          }) {}
    ~RawCounter() { thread_.join(); }
    std::uint64_t bytes() const { return bytes_.load(std::memory_order_acquire); }

  private:
    std::atomic<std::uint64_t> bytes_{0};
    std::thread thread_;
};

double megabytesPerSecond(std::uint64_t bytes, Clock::duration took) {
    return static_cast<double>(bytes) / 1e6 / std::chrono::duration<double>(took).count();
}

}  // namespace

Bulk measureBulk(std::size_t bytesPerRound, int rounds) {
    Bulk result;
    const std::size_t runs = std::max<std::size_t>(1, bytesPerRound / runSize);
    const std::vector<std::uint8_t> run(runSize, 0x42);
    const std::vector<std::uint8_t> frame = frameBytes(0, run);

    LoopbackListener listener;
    auto rawSocket = BlockingSocket::connectTo(listener.port());
    RawCounter raw(listener);

    testing_support::LoopbackMidi midi(testing_support::LoopbackMidi::Mode::sink);
    testing_support::RecordingLog log;
    testing_support::AsioAgent agent(midi, log, "Bench Mac");
    const std::uint16_t port = agent.start();
    auto tablet = port != 0 ? BlockingSocket::connectTo(port) : std::nullopt;
    if (!rawSocket || !tablet) {
        if (rawSocket)
            rawSocket->shutdownSend();
        result.complete = false;
        return result;
    }
    TabletCounter counter(*tablet);
    // The agent takes the tablet as current once it has greeted it; MIDI sent before is dropped.
    const auto greeted = Clock::now() + std::chrono::seconds(10);
    while (agent.bridge->visibleState().ipadName != "iPad" && Clock::now() < greeted)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));

    std::vector<double> rawRates, agentRates;
    for (int round = 0; round < rounds; ++round) {
        {
            const std::uint64_t before = raw.bytes();
            const std::uint64_t wanted = before + runs * frame.size();
            const auto start = Clock::now();
            for (std::size_t i = 0; i < runs; ++i)
                rawSocket->writeAll(frame);
            while (raw.bytes() < wanted)
                std::this_thread::sleep_for(std::chrono::microseconds(100));
            rawRates.push_back(megabytesPerSecond(runs * runSize, Clock::now() - start));
        }
        {
            const std::uint64_t before = counter.bytes();
            const std::uint64_t wanted = before + runs * runSize;
            const auto start = Clock::now();
            const auto deadline = start + std::chrono::seconds(60);
            std::uint64_t sent = before;
            while (counter.bytes() < wanted && Clock::now() < deadline) {
                if (sent < wanted && sent - counter.bytes() < inFlightLimit) {
                    midi.sendToDestination(run);
                    sent += runSize;
                } else {
                    std::this_thread::sleep_for(std::chrono::microseconds(50));
                }
            }
            if (counter.bytes() < wanted)
                result.complete = false;
            agentRates.push_back(megabytesPerSecond(runs * runSize, Clock::now() - start));
        }
    }
    rawSocket->shutdownSend();
    tablet->shutdownSend();
    result.baseline = median(rawRates);
    result.agent = median(agentRates);
    return result;
}

}  // namespace bench
