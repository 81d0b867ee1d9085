// The relay under churn and abuse, on real sockets and threads: thousands of tablets replacing
// each other, tablets vanishing mid-frame, a sender of one byte per millisecond, the largest
// frames, ill-formed UTF-8, all while MIDI flows both ways. Afterwards it must still relay
// byte-exact, and hold no more descriptors, threads or memory than before.
//
// Bytes from a tablet are 0x00-0x7F and bytes from the DAW 0x80-0xFF, so that a tablet can tell
// its own echo (the DAW side plays back whatever the agent emits) from the DAW's traffic in the
// one stream of midi frames.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bridge/tablet_name.hpp"
#include "network/tablet_socket.hpp"
#include "process_resources.hpp"
#include "soak_agent.hpp"

namespace soak {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using integration::ReceivedFrame;
using integration::TabletSocket;

constexpr int replacingTablets = 10000;
constexpr int vanishingTablets = 1000;
constexpr std::size_t largestPayload = 65535;
constexpr std::size_t maxMidiChunk = 60000;

std::string text(const Bytes& bytes) {
    return {bytes.begin(), bytes.end()};
}

Bytes frame(std::uint8_t type, const Bytes& payload) {
    return integration::frameBytes(type, text(payload));
}

// Tablet bytes: 0x00-0x7F.
Bytes tabletPayload(std::size_t size, std::uint32_t seed) {
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<std::uint8_t>((seed * 31 + i * 7) & 0x7F);
    return bytes;
}

// The DAW side: runs of DAW bytes, sent to the agent's destination from a thread of its own.
class DawSender {
  public:
    // One three-byte run every millisecond until stopped.
    explicit DawSender(testing_support::LoopbackMidi& midi)
        : thread_([this, &midi] {
              for (std::uint8_t n = 0; !stop_.load(); ++n) {
                  const std::uint8_t run[] = {static_cast<std::uint8_t>(0x80 | (n & 0x7F)), 0xF8,
                                              0xFE};
                  midi.sendToDestination(run);
                  std::this_thread::sleep_for(1ms);
              }
          }) {}
    // Exactly `runs`, back to back, then stops by itself.
    DawSender(testing_support::LoopbackMidi& midi, const std::vector<Bytes>& runs)
        : thread_([&midi, runs] {
              for (const auto& run : runs)
                  midi.sendToDestination(run);
          }) {}
    DawSender(const DawSender&) = delete;
    DawSender& operator=(const DawSender&) = delete;
    ~DawSender() {
        stop_ = true;
        thread_.join();
    }

  private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// What a tablet read back, split by where it came from.
struct Collected {
    Bytes echo;  // its own bytes, played back by the DAW side
    Bytes daw;   // the DAW's own bytes
    std::vector<std::string> statuses;
    bool largestChunkFits = true;  // no midi frame above the relay's chunk size
    bool mixedFrame = false;       // a midi frame holding bytes of both origins
};

// Reads frames until `echoBytes` and `dawBytes` have arrived, or nothing comes for a while.
Collected collect(TabletSocket& tablet, std::size_t echoBytes, std::size_t dawBytes) {
    Collected got;
    while (got.echo.size() < echoBytes || got.daw.size() < dawBytes) {
        auto received = tablet.readFrame(10s);
        if (!received)
            break;
        if (received->type == 4)
            got.statuses.push_back(received->payload);
        if (received->type != 0)
            continue;
        const Bytes payload(received->payload.begin(), received->payload.end());
        got.largestChunkFits = got.largestChunkFits && payload.size() <= maxMidiChunk;
        const bool fromDaw = !payload.empty() && payload.front() >= 0x80;
        for (const std::uint8_t byte : payload)
            got.mixedFrame = got.mixedFrame || (byte >= 0x80) != fromDaw;
        auto& into = fromDaw ? got.daw : got.echo;
        into.insert(into.end(), payload.begin(), payload.end());
    }
    return got;
}

class SoakTest : public ::testing::Test {
  protected:
    void SetUp() override {
        port = agent.start();
        ASSERT_NE(port, 0) << "the agent did not listen";
    }

    // A tablet that the agent has greeted, and so taken as its current one.
    std::unique_ptr<TabletSocket> connectTablet() {
        auto tablet = TabletSocket::connect(port);
        if (!tablet)
            return nullptr;
        const auto hello = tablet->readFrame(10s);
        if (!hello || hello->type != 1 || hello->payload != SoakAgent::macName)
            return nullptr;
        return tablet;
    }

    // Waits until descriptors, threads and memory are back at `before` (memory within
    // `memorySlack`); what is there then.
    static ProcessResources settledAt(const ProcessResources& before) {
        const auto settled = [&](const ProcessResources& now) {
            return now.descriptors == before.descriptors && now.threads == before.threads &&
                   (!now.heapInUse || !before.heapInUse ||
                    *now.heapInUse <= *before.heapInUse + memorySlack);
        };
        const auto deadline = std::chrono::steady_clock::now() + 15s;
        ProcessResources now = processResources();
        while (!settled(now) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(50ms);
            now = processResources();
        }
        return now;
    }

    // Runs one part of the soak and says how long it took.
    template <class Part>
    void timed(const char* name, Part part) {
        const auto start = std::chrono::steady_clock::now();
        part();
        std::cout << "soak: " << name << " took "
                  << std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::steady_clock::now() - start)
                         .count()
                  << " ms" << std::endl;
    }

    // A little slack for what a queue's thread keeps for reuse; anything kept per connection
    // would show as hundreds of kilobytes after eleven thousand of them.
    static constexpr std::size_t memorySlack = 16 * 1024;

    void tabletsReplaceEachOther();
    void tabletsVanishMidFrame();
    void slowSenderWithIllFormedName();
    void largestFrames();
    void relaysByteExact();

    SoakAgent agent;
    std::uint16_t port = 0;
};

// Each new tablet replaces the one before: that one is sent `replaced` and closed.
void SoakTest::tabletsReplaceEachOther() {
    std::unique_ptr<TabletSocket> previous;
    for (int i = 0; i < replacingTablets; ++i) {
        auto tablet = connectTablet();
        ASSERT_TRUE(tablet) << "tablet " << i << " was not greeted";
        switch (i % 4) {
            case 0:
                tablet->sendFrame(1, "Tablet " + std::to_string(i));
                break;
            case 1:
                tablet->send(frame(0, tabletPayload(3, static_cast<std::uint32_t>(i))));
                break;
            case 2:
                tablet->sendFrame(3, i % 8 == 2 ? "counter:bars" : "looprecord");
                break;
            default:
                break;  // says nothing at all
        }
        if (previous && i % 500 == 0) {
            ASSERT_TRUE(previous->waitClosed(10s)) << "replaced tablet " << i - 1 << " stays open";
            const auto& seen = previous->framesSeenWhileWaiting();
            ASSERT_FALSE(seen.empty());
            EXPECT_EQ(seen.back(), (ReceivedFrame{2, SoakAgent::macName}));
        }
        previous = std::move(tablet);
    }
}

// Tablets that stop in the middle of a frame, half of them with a reset.
void SoakTest::tabletsVanishMidFrame() {
    const Bytes stream = [] {
        Bytes bytes = frame(0, tabletPayload(3, 1));
        const Bytes hello = frame(1, Bytes{'G', 'o', 'n', 'e'});
        bytes.insert(bytes.end(), hello.begin(), hello.end());
        const Bytes large = frame(0, tabletPayload(largestPayload, 2));
        bytes.insert(bytes.end(), large.begin(), large.end());
        return bytes;
    }();
    for (int i = 0; i < vanishingTablets; ++i) {
        auto tablet = connectTablet();
        ASSERT_TRUE(tablet) << "vanishing tablet " << i << " was not greeted";
        // Cuts inside the first two frames and the header of the third mostly (6 and 13 are
        // frame boundaries), and inside the largest payload every tenth time.
        constexpr std::size_t cuts[] = {1, 2, 3, 4, 5, 7, 8, 9, 10, 11, 12, 14, 15};
        std::size_t cut = cuts[static_cast<std::size_t>(i) % std::size(cuts)];
        if (i % 10 == 9)
            cut = 16 + static_cast<std::size_t>(i) * 997 % largestPayload;
        tablet->send(Bytes(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(cut)));
        if (i % 2 == 0)
            tablet->abort();
    }
    // The last one is gone too, so no tablet is left.
    EXPECT_TRUE(agent.waitForTablet(std::nullopt));
}

// One byte per millisecond, starting with a name that is not UTF-8.
void SoakTest::slowSenderWithIllFormedName() {
    auto tablet = connectTablet();
    ASSERT_TRUE(tablet);
    Bytes stream = frame(1, Bytes{'S', 'l', 'o', 'w', 0xFF, 0xC3, '('});
    Bytes sent;
    for (std::uint32_t i = 0; i < 250; ++i) {
        const Bytes payload = tabletPayload(1 + i % 3, i);
        const Bytes one = frame(0, payload);
        stream.insert(stream.end(), one.begin(), one.end());
        sent.insert(sent.end(), payload.begin(), payload.end());
        if (i % 50 == 0) {
            const Bytes command = frame(3, Bytes{'c', 'o', 'u', 'n', 't', 'e', 'r', ':', 0xC3});
            stream.insert(stream.end(), command.begin(), command.end());
        }
    }
    std::thread sender([&tablet, &stream] {
        for (const std::uint8_t byte : stream) {
            tablet->send(Bytes{byte});
            std::this_thread::sleep_for(1ms);
        }
    });
    const Collected got = collect(*tablet, sent.size(), 0);
    sender.join();
    EXPECT_EQ(got.echo, sent);
    EXPECT_FALSE(got.mixedFrame);
    // Each ill-formed part became one U+FFFD.
    EXPECT_EQ(agent.bridge->visibleState().ipadName,
              std::optional<std::string>("Slow\uFFFD\uFFFD("));
}

// Frames of the largest size the length field allows, of every kind.
void SoakTest::largestFrames() {
    auto tablet = connectTablet();
    ASSERT_TRUE(tablet);
    Bytes sent;
    for (std::uint32_t i = 0; i < 4; ++i) {
        const Bytes payload = tabletPayload(largestPayload, 100 + i);
        tablet->send(frame(0, payload));
        sent.insert(sent.end(), payload.begin(), payload.end());
        tablet->send(frame(static_cast<std::uint8_t>(2 + i), Bytes(largestPayload, 'x')));
    }
    const Bytes name(largestPayload, 'n');
    tablet->send(frame(1, name));
    const Collected got = collect(*tablet, sent.size(), 0);
    EXPECT_EQ(got.echo, sent);
    EXPECT_TRUE(got.largestChunkFits) << "a midi frame above 60000 bytes reached the tablet";
    // The longest name a hello can carry is kept cut to what a menu row shows.
    EXPECT_TRUE(agent.waitForTablet(bridge::tabletName(name)));
}

// A fresh tablet's MIDI comes back exactly as sent, and the DAW's reaches it exactly as sent,
// both at once.
void SoakTest::relaysByteExact() {
    auto tablet = connectTablet();
    ASSERT_TRUE(tablet);
    ASSERT_TRUE(agent.waitForTablet("iPad"));

    std::mt19937 random(8);
    std::vector<Bytes> tabletFrames;
    Bytes sent;
    for (std::uint32_t i = 0; i < 1000; ++i) {
        tabletFrames.push_back(tabletPayload(1 + random() % 500, i));
        sent.insert(sent.end(), tabletFrames.back().begin(), tabletFrames.back().end());
    }
    std::vector<Bytes> dawRuns;
    Bytes dawBytes;
    for (std::uint32_t i = 0; i < 300; ++i) {
        Bytes run(1 + random() % 3000);
        for (std::size_t at = 0; at < run.size(); ++at)
            run[at] = static_cast<std::uint8_t>(0x80 | (dawBytes.size() + at) % 128);
        dawBytes.insert(dawBytes.end(), run.begin(), run.end());
        dawRuns.push_back(std::move(run));
    }

    std::thread sender([&] {
        for (const auto& payload : tabletFrames)
            tablet->send(frame(0, payload));
    });
    Collected got;
    {
        DawSender daw(agent.midi, dawRuns);
        got = collect(*tablet, sent.size(), dawBytes.size());
    }
    sender.join();
    EXPECT_EQ(got.echo, sent);
    EXPECT_EQ(got.daw, dawBytes);
    EXPECT_FALSE(got.mixedFrame);
}

TEST_F(SoakTest, SurvivesChurnAndAbuseThenRelaysByteExactWithNothingLeftBehind) {
    // One tablet first, so that what the agent sets up once is not counted as left behind.
    {
        auto warmUp = connectTablet();
        ASSERT_TRUE(warmUp);
        warmUp->send(frame(0, tabletPayload(10, 0)));
        ASSERT_EQ(collect(*warmUp, 10, 0).echo, tabletPayload(10, 0));
    }
    ASSERT_TRUE(agent.waitForTablet(std::nullopt));
    std::this_thread::sleep_for(500ms);
    const ProcessResources before = processResources();

    {
        DawSender daw(agent.midi);
        timed("10000 tablets replacing each other", [this] { tabletsReplaceEachOther(); });
        if (HasFatalFailure())
            return;
        timed("1000 tablets vanishing mid-frame", [this] { tabletsVanishMidFrame(); });
        if (HasFatalFailure())
            return;
        timed("a byte per millisecond", [this] { slowSenderWithIllFormedName(); });
        if (HasFatalFailure())
            return;
        timed("65535-byte frames", [this] { largestFrames(); });
        if (HasFatalFailure())
            return;
    }
    timed("relaying both ways at once", [this] { relaysByteExact(); });
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(agent.waitForTablet(std::nullopt));

    const ProcessResources after = settledAt(before);
    std::cout << "soak: descriptors " << before.descriptors << " -> " << after.descriptors
              << ", threads " << before.threads << " -> " << after.threads;
    if (before.heapInUse && after.heapInUse)
        std::cout << ", bytes allocated " << *before.heapInUse << " -> " << *after.heapInUse;
    std::cout << std::endl;
    EXPECT_EQ(after.descriptors, before.descriptors);
    EXPECT_EQ(after.threads, before.threads);
    if (before.heapInUse && after.heapInUse) {
        EXPECT_LE(*after.heapInUse, *before.heapInUse + memorySlack);
    }
}

}  // namespace
}  // namespace soak
