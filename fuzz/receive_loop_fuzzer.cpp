// A tablet's byte stream, cut into segments, written into a real socket whose other end is the
// agent's connection backend and receive loop; the tablet then stays, finishes sending, or
// vanishes. Checks that exactly the frames the stream holds were handled, in order, that the
// agent's own output is whole frames starting with hello, and that a finished stream closes
// the connection and clears the tablet from the state.
//
// Input: the segments' bytes from the front, the plan (ending, then segment lengths) from the
// back, as FuzzedDataProvider lays them out.
#include <fuzzer/FuzzedDataProvider.h>
#include <sys/socket.h>
#include <unistd.h>

#include <asio/ip/tcp.hpp>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/bridge.hpp"
#include "bridge/frame_reader.hpp"
#include "bridge/peer_text_log.hpp"
#include "bridge/tablet_name.hpp"
#include "platform/linux/net/asio_connection.hpp"
#include "platform/linux/queues/asio_queue.hpp"
#include "platform/text_limit.hpp"
#include "support/fake_midi.hpp"
#include "support/fake_network.hpp"
#include "support/manual_queue.hpp"
#include "support/model_accessibility.hpp"
#include "support/recording_log.hpp"
#include "support/recording_sleeper.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;
namespace linux_backend = platform::linux_backend;

enum class Ending { stays, finishes, vanishes, kMaxValue = vanishes };

// Names the broken condition, so a crash report says which expectation failed.
void checkAt(bool condition, const char* what, int line) {
    if (!condition) {
        std::fprintf(stderr, "check failed at line %d: %s\n", line, what);
        std::abort();
    }
}
#define check(condition) checkAt((condition), #condition, __LINE__)

struct Frame {
    std::uint8_t type;
    Bytes payload;
};

// The complete frames in `stream`, read the plain way.
std::vector<Frame> framesIn(const Bytes& stream) {
    std::vector<Frame> frames;
    std::size_t at = 0;
    while (stream.size() - at >= 3) {
        const std::size_t length = std::size_t{stream[at + 1]} << 8 | stream[at + 2];
        if (stream.size() - at - 3 < length)
            break;
        const auto begin = stream.begin() + static_cast<std::ptrdiff_t>(at + 3);
        frames.push_back({stream[at], Bytes(begin, begin + static_cast<std::ptrdiff_t>(length))});
        at += 3 + length;
    }
    return frames;
}

// The agent on a network queue that this thread drives, over the test doubles.
struct Agent {
    Agent() {
        identity.macName = "Fuzz Mac";
        bridge = bridge::Bridge::make(identity, {mainQueue, netQueue, axQueue, network, midi,
                                                 defaults, log, accessibility, sleeper});
        bridge->start();
    }

    // Runs both sides' ready work until neither has any.
    void settle() {
        while (netQueue.context().poll() > 0 || scheduler.runOne()) {
        }
    }

    testing_support::ManualScheduler scheduler;
    testing_support::ManualQueue& mainQueue = scheduler.makeQueue("main");
    testing_support::ManualQueue& axQueue = scheduler.makeQueue("qx.velmora.ax");
    linux_backend::AsioQueue netQueue{"qx.velmora.net", linux_backend::AsioQueue::Thread::caller};
    testing_support::FakeNetwork network;
    testing_support::FakeMidi midi;
    testing_support::FakeDefaults defaults;
    testing_support::RecordingLog log;
    testing_support::ModelAccessibility accessibility;
    testing_support::RecordingSleeper sleeper{accessibility};
    platform::Identity identity;
    std::shared_ptr<bridge::Bridge> bridge;
};

// The tablet's end of the socket pair.
class Tablet {
  public:
    explicit Tablet(int fd) : fd_(fd) {}
    ~Tablet() {
        if (fd_ >= 0)
            ::close(fd_);
    }

    // Writes all of `bytes`, letting the agent read whenever the socket is full.
    void write(const Bytes& bytes, Agent& agent) {
        std::size_t at = 0;
        while (at < bytes.size()) {
            const auto sent =
                ::send(fd_, bytes.data() + at, bytes.size() - at, MSG_DONTWAIT | MSG_NOSIGNAL);
            if (sent > 0) {
                at += static_cast<std::size_t>(sent);
            } else if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                agent.settle();
                readAvailable();
            } else {
                return;  // the agent has closed; the rest cannot arrive
            }
        }
    }

    // Takes whatever the agent has sent so far.
    void readAvailable() {
        std::uint8_t buffer[4096];
        for (;;) {
            const auto got = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
            if (got > 0) {
                reader_.append({buffer, static_cast<std::size_t>(got)});
                while (auto frame = reader_.next())
                    received_.push_back(
                        {frame->type, Bytes(frame->payload.begin(), frame->payload.end())});
            } else {
                if (got == 0)
                    sawEnd_ = true;
                return;
            }
        }
    }

    void finishSending() { ::shutdown(fd_, SHUT_WR); }
    void close() {
        ::close(fd_);
        fd_ = -1;
    }

    const std::vector<Frame>& received() const { return received_; }
    bool sawEnd() const { return sawEnd_; }
    std::size_t unfinishedBytes() const { return reader_.pending(); }

  private:
    int fd_;
    bridge::FrameReader reader_;
    std::vector<Frame> received_;
    bool sawEnd_ = false;
};

// Whether each logged name is, in order, one of the expected names as the log shortens them.
bool inOrderWithin(const std::vector<std::string>& logged,
                   const std::vector<std::string>& expected) {
    std::size_t next = 0;
    for (const auto& name : logged) {
        while (next < expected.size() &&
               platform::shortened(expected[next], bridge::PeerTextLog::maxPeerCharacters) != name)
            ++next;
        if (next == expected.size())
            return false;
        ++next;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    const auto ending = input.ConsumeEnum<Ending>();
    std::vector<Bytes> segments;
    Bytes stream;
    while (input.remaining_bytes() > 0) {
        const auto length = input.ConsumeIntegralInRange<std::size_t>(1, 70000);
        Bytes segment = input.ConsumeBytes<std::uint8_t>(length);
        if (segment.empty())
            break;
        stream.insert(stream.end(), segment.begin(), segment.end());
        segments.push_back(std::move(segment));
    }

    int fds[2];
    check(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0);
    Tablet tablet(fds[1]);
    {
        Agent agent;
        asio::ip::tcp::socket socket(agent.netQueue.context());
        std::error_code error;
        socket.assign(asio::ip::tcp::v6(), fds[0], error);
        check(!error);
        auto connection = std::make_shared<linux_backend::AsioConnection>(std::move(socket));
        agent.network.listeners.back()->connect(connection);
        connection.reset();
        agent.settle();

        for (const auto& segment : segments) {
            tablet.write(segment, agent);
            agent.settle();
            tablet.readAvailable();
        }
        if (ending == Ending::finishes)
            tablet.finishSending();
        if (ending == Ending::vanishes)
            tablet.close();
        agent.settle();
        if (ending != Ending::vanishes)
            tablet.readAvailable();

        // MIDI is what the stream holds, no more and no less; a vanished tablet may have lost
        // its tail. The log shows the names in order, shortened, but rate-limited, so it may
        // skip some; the first name always shows.
        constexpr std::string_view connected = "iPad connected: ";
        Bytes expectedMidi, handledMidi;
        std::vector<std::string> expectedNames, loggedNames;
        for (const auto& frame : framesIn(stream)) {
            if (frame.type == 0)
                expectedMidi.insert(expectedMidi.end(), frame.payload.begin(), frame.payload.end());
            if (frame.type == 1)
                expectedNames.push_back(bridge::tabletName(frame.payload));
        }
        for (const auto& [source, bytes] : agent.midi.emitted) {
            check(!bytes.empty());
            handledMidi.insert(handledMidi.end(), bytes.begin(), bytes.end());
        }
        for (const auto& line : agent.log.lines()) {
            if (line.starts_with(connected))
                loggedNames.push_back(line.substr(connected.size()));
        }
        check(inOrderWithin(loggedNames, expectedNames));
        if (ending == Ending::vanishes) {
            check(handledMidi.size() <= expectedMidi.size());
            check(std::equal(handledMidi.begin(), handledMidi.end(), expectedMidi.begin()));
        } else {
            check(handledMidi == expectedMidi);
            check(expectedNames.empty() == loggedNames.empty());
            // The agent speaks whole frames, hello first.
            check(!tablet.received().empty() && tablet.received().front().type == 1);
            check(tablet.unfinishedBytes() == 0);
        }

        const auto name = agent.bridge->visibleState().ipadName;
        if (ending == Ending::stays) {
            check(!tablet.sawEnd());
            check(name.has_value());
            check(*name == (expectedNames.empty() ? std::string("iPad") : expectedNames.back()));
        } else {
            // The stream ended, so the connection did too, and the agent forgot the tablet.
            check(!name.has_value());
            if (ending == Ending::finishes)
                check(tablet.sawEnd());
        }

        // Let the connection end before the agent goes, so nothing is left holding it.
        if (ending == Ending::stays)
            tablet.close();
        agent.settle();
        agent.bridge.reset();
        agent.settle();
    }
    return 0;
}
