#include "jack_latency.hpp"

#include <fcntl.h>
#include <jack/jack.h>
#include <jack/midiport.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <thread>
#include <vector>

#include "agent_process.hpp"
#include "blocking_socket.hpp"

extern char** environ;

namespace bench {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t probes = 1000;

}  // namespace

jack_client_t* openJackClient(const char* name) {
    const char* server = std::getenv("JACK_DEFAULT_SERVER");
    jack_status_t status{};
    if (server != nullptr && *server != '\0')
        return jack_client_open(
            name, static_cast<jack_options_t>(JackNoStartServer | JackServerName), &status, server);
    return jack_client_open(name, JackNoStartServer, &status);
}

namespace {
constexpr int cyclesBetweenProbes = 3;

// The bench's own JACK client: a pass-through that copies its input to its output within the
// cycle (the baseline's loop), and a probe that sends one numbered message every few cycles,
// noting the time its process callback wrote it.
class BenchClient {
  public:
    BenchClient() {
        client_ = openJackClient("bench-peer");
        if (client_ == nullptr)
            return;
        passIn_ =
            jack_port_register(client_, "pass_in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
        passOut_ =
            jack_port_register(client_, "pass_out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
        probeOut_ =
            jack_port_register(client_, "probe_out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
        jack_set_process_callback(client_, &BenchClient::process, this);
        if (passIn_ == nullptr || passOut_ == nullptr || probeOut_ == nullptr ||
            jack_activate(client_) != 0) {
            jack_client_close(client_);
            client_ = nullptr;
        }
    }
    ~BenchClient() {
        if (client_ != nullptr)
            jack_client_close(client_);
    }
    BenchClient(const BenchClient&) = delete;
    BenchClient& operator=(const BenchClient&) = delete;

    bool ok() const { return client_ != nullptr; }
    std::string port(const char* shortName) const {
        return std::string(jack_get_client_name(client_)) + ":" + shortName;
    }
    bool connect(const std::string& from, const std::string& to) {
        return jack_connect(client_, from.c_str(), to.c_str()) == 0;
    }
    void disconnect(const std::string& from, const std::string& to) {
        jack_disconnect(client_, from.c_str(), to.c_str());
    }
    bool hasPort(const std::string& name) const {
        return jack_port_by_name(client_, name.c_str()) != nullptr;
    }
    double periodMicros() const {
        return 1e6 * jack_get_buffer_size(client_) / jack_get_sample_rate(client_);
    }

    void startProbing() { probing_ = true; }
    bool probingDone() const { return sent_.load() >= probes; }
    // When probe `index` was written, in jack_get_time() microseconds; 0 if never.
    jack_time_t sentAt(std::size_t index) const { return sentAt_[index].load(); }

  private:
    static int process(jack_nframes_t frames, void* arg) {
        auto& self = *static_cast<BenchClient*>(arg);
        void* in = jack_port_get_buffer(self.passIn_, frames);
        void* out = jack_port_get_buffer(self.passOut_, frames);
        jack_midi_clear_buffer(out);
        const std::uint32_t count = jack_midi_get_event_count(in);
        for (std::uint32_t index = 0; index < count; ++index) {
            jack_midi_event_t event{};
            if (jack_midi_event_get(&event, in, index) == 0)
                jack_midi_event_write(out, event.time, event.buffer, event.size);
        }

        void* probe = jack_port_get_buffer(self.probeOut_, frames);
        jack_midi_clear_buffer(probe);
        const std::size_t next = self.sent_.load(std::memory_order_relaxed);
        if (self.probing_.load(std::memory_order_relaxed) && next < probes &&
            ++self.cycles_ % cyclesBetweenProbes == 0) {
            const jack_midi_data_t bytes[] = {0xB0, static_cast<jack_midi_data_t>(next & 0x7F),
                                              static_cast<jack_midi_data_t>((next >> 7) & 0x7F)};
            if (jack_midi_event_write(probe, 0, bytes, sizeof bytes) == 0) {
                self.sentAt_[next].store(jack_get_time(), std::memory_order_relaxed);
                self.sent_.store(next + 1, std::memory_order_release);
            }
        }
        return 0;
    }

    jack_client_t* client_ = nullptr;
    jack_port_t* passIn_ = nullptr;
    jack_port_t* passOut_ = nullptr;
    jack_port_t* probeOut_ = nullptr;
    std::atomic<bool> probing_{false};
    std::atomic<std::size_t> sent_{0};
    unsigned cycles_ = 0;
    std::array<std::atomic<jack_time_t>, probes> sentAt_{};
};

// A second client downstream of the probe, beside the agent: notes when its process callback
// first sees each probe, which is when the agent's own callback could first see it too.
class ArrivalClient {
  public:
    ArrivalClient() {
        client_ = openJackClient("bench-listener");
        if (client_ == nullptr)
            return;
        in_ = jack_port_register(client_, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
        jack_set_process_callback(client_, &ArrivalClient::process, this);
        if (in_ == nullptr || jack_activate(client_) != 0) {
            jack_client_close(client_);
            client_ = nullptr;
        }
    }
    ~ArrivalClient() {
        if (client_ != nullptr)
            jack_client_close(client_);
    }
    ArrivalClient(const ArrivalClient&) = delete;
    ArrivalClient& operator=(const ArrivalClient&) = delete;

    bool ok() const { return client_ != nullptr; }
    std::string port() const { return std::string(jack_get_client_name(client_)) + ":in"; }
    jack_time_t seenAt(std::size_t index) const { return seenAt_[index].load(); }

  private:
    static int process(jack_nframes_t frames, void* arg) {
        auto& self = *static_cast<ArrivalClient*>(arg);
        const jack_time_t now = jack_get_time();
        void* in = jack_port_get_buffer(self.in_, frames);
        const std::uint32_t count = jack_midi_get_event_count(in);
        for (std::uint32_t index = 0; index < count; ++index) {
            jack_midi_event_t event{};
            if (jack_midi_event_get(&event, in, index) == 0 && event.size == 3 &&
                event.buffer[0] == 0xB0) {
                const std::size_t probe = event.buffer[1] | std::size_t{event.buffer[2]} << 7;
                if (probe < probes)
                    self.seenAt_[probe].store(now, std::memory_order_relaxed);
            }
        }
        return 0;
    }

    jack_client_t* client_ = nullptr;
    jack_port_t* in_ = nullptr;
    std::array<std::atomic<jack_time_t>, probes> seenAt_{};
};

// The tablet: echoes every midi frame back as it came, and notes when each probe arrived.
class EchoingTablet {
  public:
    explicit EchoingTablet(BlockingSocket socket)
        : socket_(std::move(socket)), thread_([this] { run(); }) {}
    ~EchoingTablet() {
        socket_.shutdownSend();
        thread_.join();
    }
    jack_time_t arrivedAt(std::size_t index) const { return arrivedAt_[index].load(); }
    // Waits for the agent's hello, after which it takes this tablet as its current one.
    void waitGreeted() const {
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        while (!greeted_.load() && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

  private:
    void run() {
        FrameSource frames(socket_);
        if (auto hello = frames.next(); !hello || hello->type != 1)
            return;
        greeted_ = true;
        while (auto frame = frames.nextMidi()) {
            const jack_time_t now = jack_get_time();
            const auto payload = frame->payload;
            if (payload.size() == 3 && payload[0] == 0xB0) {
                const std::size_t index = payload[1] | std::size_t{payload[2]} << 7;
                if (index < probes && arrivedAt_[index].load() == 0)
                    arrivedAt_[index].store(now);
            }
            if (!socket_.writeAll(frameBytes(0, payload)))
                return;
        }
    }

    BlockingSocket socket_;
    std::atomic<bool> greeted_{false};
    std::array<std::atomic<jack_time_t>, probes> arrivedAt_{};
    std::thread thread_;
};

// Runs jack_midi_latency_test with its output into the input port `toolFeeds` and its input fed
// by the output port `feedsTool`, the order its command line takes them in.
LatencyTestRun runLatencyTest(int messages, const std::string& toolFeeds,
                              const std::string& feedsTool) {
    LatencyTestRun run;
    int pipeEnds[2];
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0) {
        run.failure = "no pipe";
        return run;
    }
    const std::string count = std::to_string(messages);
    std::vector<std::string> arguments{
        "jack_midi_latency_test", "-s", count, "-t", "5", toolFeeds, feedsTool};
    std::vector<char*> argv;
    for (auto& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDERR_FILENO);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeEnds[1]);
    std::string output;
    char buffer[4096];
    for (ssize_t got; (got = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0;)
        output.append(buffer, static_cast<std::size_t>(got));
    ::close(pipeEnds[0]);
    if (spawned != 0) {
        run.failure = "jack_midi_latency_test could not be started";
        return run;
    }
    int status = 0;
    ::waitpid(pid, &status, 0);

    // Its report: "Messages sent: N", "Messages received: N", "Lowest latency: X ms (...)",
    // and after "Latency Plot:" a histogram of 0.1 ms buckets, "A - B ms: N", with "> X ms: N"
    // for the rest (a jitter plot of the same form comes before it).
    double lowest = -1;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        double value = 0;
        int n = 0;
        if (std::sscanf(line.c_str(), "Messages sent: %d", &n) == 1)
            run.sent = n;
        else if (std::sscanf(line.c_str(), "Messages received: %d", &n) == 1)
            run.received = n;
        else if (std::sscanf(line.c_str(), "Lowest latency: %lf ms", &value) == 1)
            lowest = value;
    }
    std::map<double, int> buckets;  // upper edge in ms -> count
    const auto plotAt = output.find("Latency Plot");
    std::istringstream plot(plotAt == std::string::npos ? "" : output.substr(plotAt));
    for (std::string line; std::getline(plot, line);) {
        double low = 0, high = 0;
        int n = 0;
        if (std::sscanf(line.c_str(), " %lf - %lf ms: %d", &low, &high, &n) == 3)
            buckets[high] += n;
        else if (std::sscanf(line.c_str(), " > %lf ms: %d", &low, &n) == 2)
            buckets[1e9] += n;
    }
    int total = 0;
    for (const auto& [edge, n] : buckets)
        total += n;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || total == 0 || lowest < 0) {
        run.failure = "jack_midi_latency_test gave no figures: " + output.substr(0, 300);
        return run;
    }
    const auto percentile = [&](double share) {
        const int rank = std::max(1, static_cast<int>(share * total + 0.999999));
        int seen = 0;
        for (const auto& [edge, n] : buckets) {
            seen += n;
            if (seen >= rank)
                return edge * 1000;
        }
        return buckets.rbegin()->first * 1000;
    };
    run.ok = true;
    run.latency.count = static_cast<std::size_t>(total);
    run.latency.min = lowest * 1000;
    run.latency.p50 = percentile(0.5);
    run.latency.p99 = percentile(0.99);
    run.latency.p999 = percentile(0.999);
    return run;
}

}  // namespace

JackLatency measureJackLatency(const std::string& agentPath, int messages, int runs) {
    JackLatency result;
    BenchClient bench;
    if (!bench.ok()) {
        result.problem = "no JACK server answers (JACK_DEFAULT_SERVER, scripts/jack)";
        return result;
    }
    result.periodMicros = bench.periodMicros();

    AgentProcess agent(agentPath);
    const std::uint16_t port = agent.waitForPort(std::chrono::seconds(20));
    auto socket = port != 0 ? BlockingSocket::connectTo(port) : std::nullopt;
    // The agent's JACK client is named after it, unless another agent holds the name.
    const std::string agentIn = "Brisvane Velmora:QX Velmora in";
    const std::string agentOut = "Brisvane Velmora:QX Velmora out";
    const auto ports = Clock::now() + std::chrono::seconds(10);
    while (!bench.hasPort(agentIn) && Clock::now() < ports)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (!socket || !bench.hasPort(agentIn) || !bench.hasPort(agentOut)) {
        result.problem = "the agent did not come up on the network and JACK (port " +
                         std::to_string(port) + "); its log: " + agent.logExcerpt();
        return result;
    }
    EchoingTablet tablet(std::move(*socket));
    tablet.waitGreeted();

    result.direct = runLatencyTest(messages, bench.port("pass_in"), bench.port("pass_out"));
    result.throughAgent = runLatencyTest(messages, agentIn, agentOut);
    result.receivedPerRun.push_back(result.throughAgent.received);
    for (int run = 1; run < runs; ++run)
        result.receivedPerRun.push_back(runLatencyTest(messages, agentIn, agentOut).received);

    // The hop from the DAW's cycle to the tablet, probe by probe: from the probe's own callback,
    // and from the callback of a client beside the agent in the same cycle.
    ArrivalClient listener;
    if (listener.ok() && bench.connect(bench.port("probe_out"), agentIn) &&
        bench.connect(bench.port("probe_out"), listener.port())) {
        bench.startProbing();
        const auto deadline = Clock::now() + std::chrono::seconds(60);
        while (!bench.probingDone() && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        std::vector<double> fromProbe, fromCallback;
        for (std::size_t index = 0; index < probes; ++index) {
            const jack_time_t sent = bench.sentAt(index);
            const jack_time_t seen = listener.seenAt(index);
            const jack_time_t arrived = tablet.arrivedAt(index);
            if (sent != 0 && arrived >= sent)
                fromProbe.push_back(static_cast<double>(arrived - sent));
            if (seen != 0 && arrived >= seen)
                fromCallback.push_back(static_cast<double>(arrived - seen));
        }
        result.hopFromPeer = summarize(std::move(fromProbe));
        result.hop = summarize(std::move(fromCallback));
        bench.disconnect(bench.port("probe_out"), agentIn);
    }
    return result;
}

}  // namespace bench
