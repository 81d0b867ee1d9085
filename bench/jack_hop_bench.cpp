// How long MIDI takes through the agent's JACK endpoints: from a peer's cycle to the network
// queue's thread, where the read handler runs, and back to the peer when the delivered bytes
// are emitted again at once. Needs a running JACK server:
// scripts/jack run build/default/bench/jack_hop_bench
#include <jack/jack.h>
#include <jack/midiport.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/jack/jack_midi.hpp"
#include "platform/linux/queues/asio_queue.hpp"

namespace {

constexpr std::size_t messages = 500;
constexpr int gapCycles = 3;  // cycles between an echo and the next message

class QuietLog final : public platform::Log {
  public:
    void line(std::string_view) override {}
};

struct Peer {
    jack_client_t* client = nullptr;
    jack_port_t* out = nullptr;
    jack_port_t* in = nullptr;
    // Written by the peer's process thread only; read once `done` is set.
    std::array<jack_time_t, messages> sentAt{};
    std::array<jack_nframes_t, messages> sentFrame{};
    std::array<std::int64_t, messages> roundTripFrames{};
    std::array<jack_time_t, messages> roundTripUsecs{};
    std::size_t next = 0;
    bool waiting = false;
    int countdown = 20;
    int lost = 0;
    std::atomic<bool> done{false};
};

int peerProcess(jack_nframes_t frames, void* arg) {
    auto& peer = *static_cast<Peer*>(arg);
    const jack_time_t now = jack_get_time();
    const jack_nframes_t cycle = jack_last_frame_time(peer.client);

    void* in = jack_port_get_buffer(peer.in, frames);
    for (std::uint32_t index = 0; index < jack_midi_get_event_count(in); ++index) {
        jack_midi_event_t event{};
        if (jack_midi_event_get(&event, in, index) == 0 && peer.waiting && event.size == 3 &&
            event.buffer[1] == (peer.next & 0x7F)) {
            peer.roundTripFrames[peer.next] =
                static_cast<std::int64_t>(cycle + event.time) - peer.sentFrame[peer.next];
            peer.roundTripUsecs[peer.next] = now - peer.sentAt[peer.next];
            peer.waiting = false;
            peer.countdown = gapCycles;
            if (++peer.next == messages)
                peer.done = true;
        }
    }

    void* out = jack_port_get_buffer(peer.out, frames);
    jack_midi_clear_buffer(out);
    if (peer.done)
        return 0;
    if (peer.waiting && cycle - peer.sentFrame[peer.next] > 1000 * frames) {
        ++peer.lost;
        peer.waiting = false;
        if (++peer.next == messages)
            peer.done = true;
    }
    if (!peer.waiting && !peer.done && --peer.countdown <= 0) {
        const jack_midi_data_t bytes[] = {0x90, static_cast<jack_midi_data_t>(peer.next & 0x7F),
                                          0x7F};
        if (jack_midi_event_write(out, 0, bytes, sizeof bytes) == 0) {
            peer.sentAt[peer.next] = now;
            peer.sentFrame[peer.next] = cycle;
            peer.waiting = true;
        }
    }
    return 0;
}

// The one port of this kind whose name ends with `suffix`, as a DAW's user finds the agent's;
// empty when there is none.
std::string portNamed(jack_client_t* client, const char* suffix, unsigned long flags) {
    const char** ports = jack_get_ports(client, suffix, JACK_DEFAULT_MIDI_TYPE, flags);
    std::string name = ports != nullptr && ports[0] != nullptr ? ports[0] : "";
    jack_free(static_cast<void*>(ports));
    return name;
}

template <class T>
void print(const char* what, std::vector<T> values, const char* unit) {
    if (values.empty())
        return;
    std::sort(values.begin(), values.end());
    const auto at = [&](double share) {
        return values[std::min(values.size() - 1, static_cast<std::size_t>(
                                                      share * static_cast<double>(values.size())))];
    };
    std::printf("%-36s p50 %8lld  p90 %8lld  p99 %8lld  max %8lld %s\n", what,
                static_cast<long long>(at(0.5)), static_cast<long long>(at(0.9)),
                static_cast<long long>(at(0.99)), static_cast<long long>(values.back()), unit);
}

}  // namespace

int main() {
    QuietLog log;
    platform::linux_backend::AsioQueue queue("qx.velmora.net",
                                             platform::linux_backend::AsioQueue::Thread::own);
    platform::linux_backend::JackMidi midi(log, queue.context());
    const auto client = midi.createClient("Brisvane Velmora bench");
    if (!client) {
        std::fprintf(stderr, "no MIDI client: %s\n", client.fail().reason.c_str());
        return 1;
    }
    const auto source = midi.createSource(client.value(), "QX Velmora").value();
    // Messages travel one at a time, so the n-th delivery is message n.
    std::array<std::atomic<jack_time_t>, messages> deliveredAt{};
    std::atomic<std::size_t> delivered{0};
    (void)midi.createDestination(client.value(), "QX Velmora",
                                 [&](platform::MidiPacketList packets) {
                                     const jack_time_t now = jack_get_time();
                                     for (const auto& packet : packets) {
                                         const std::size_t index = delivered;
                                         if (index < messages) {
                                             deliveredAt[index] = now;
                                             delivered = index + 1;
                                         }
                                         midi.received(source, packet.data);
                                     }
                                 });

    Peer peer;
    jack_status_t status{};
    peer.client = jack_client_open("velmora-bench-daw", JackNoStartServer, &status);
    if (peer.client == nullptr) {
        std::fprintf(stderr, "no JACK server: run this through scripts/jack run\n");
        return 1;
    }
    peer.out = jack_port_register(peer.client, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    peer.in = jack_port_register(peer.client, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
    jack_set_process_callback(peer.client, &peerProcess, &peer);
    jack_activate(peer.client);
    const std::string agentIn = portNamed(peer.client, ":QX Velmora in$", JackPortIsInput);
    const std::string agentOut = portNamed(peer.client, ":QX Velmora out$", JackPortIsOutput);
    if (agentIn.empty() || agentOut.empty()) {
        std::fprintf(stderr, "the agent's ports are not on the JACK server\n");
        jack_client_close(peer.client);
        return 1;
    }
    const std::string ours = jack_get_client_name(peer.client);
    jack_connect(peer.client, (ours + ":out").c_str(), agentIn.c_str());
    jack_connect(peer.client, agentOut.c_str(), (ours + ":in").c_str());

    while (!peer.done)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const jack_nframes_t period = jack_get_buffer_size(peer.client);
    const jack_nframes_t rate = jack_get_sample_rate(peer.client);
    jack_client_close(peer.client);  // the peer's process thread is done with its fields

    std::vector<long long> toDelivery;
    if (peer.lost == 0) {
        for (std::size_t index = 0; index < messages; ++index)
            toDelivery.push_back(static_cast<long long>(deliveredAt[index].load()) -
                                 static_cast<long long>(peer.sentAt[index]));
    }
    std::vector<long long> frames;
    std::vector<long long> usecs;
    for (std::size_t index = 0; index < messages; ++index) {
        if (peer.roundTripUsecs[index] == 0)
            continue;
        frames.push_back(peer.roundTripFrames[index]);
        usecs.push_back(static_cast<long long>(peer.roundTripUsecs[index]));
    }
    std::printf("JACK period %u frames at %u Hz; %zu messages, %d lost\n", period, rate, messages,
                peer.lost);
    print("peer cycle -> network thread", toDelivery, "us");
    print("round trip (delivered, emitted again)", usecs, "us");
    print("round trip", frames, "frames");
    return 0;
}
