// What the JACK process callback pays per cycle to move MIDI across the real-time boundary.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "platform/linux/jack/byte_ring.hpp"
#include "platform/linux/jack/midi_ring_records.hpp"

namespace {

using namespace platform::linux_backend;

// Relay to DAW: one run in, taken out in pieces of at most 32 KiB (a cycle's port buffer).
void runThroughTheRing(benchmark::State& state) {
    ByteRing ring(1 << 20);
    RunReader reader;
    const std::vector<std::uint8_t> run(static_cast<std::size_t>(state.range(0)), 0x42);
    std::vector<std::uint8_t> out(32 * 1024);
    for (auto _ : state) {
        pushRun(ring, run);
        for (std::size_t left = 0; (left = reader.pending(ring)) > 0;)
            reader.take(ring, std::span(out).first(std::min(left, out.size())));
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(runThroughTheRing)->Arg(3)->Arg(300)->Arg(65535);

// DAW to relay: a cycle of `range(0)` three-byte events in as one packet list, and out again.
void packetListThroughTheRing(benchmark::State& state) {
    ByteRing ring(1 << 20);
    std::vector<std::uint8_t> storage;
    std::vector<platform::MidiPacket> packets;
    const std::vector<std::uint8_t> event{0x90, 0x3C, 0x7F};
    for (auto _ : state) {
        PacketListWriter list(ring, 0);
        for (int index = 0; index < state.range(0); ++index)
            list.add(static_cast<std::uint32_t>(index), event);
        list.commit();
        popPacketList(ring, storage, packets);
        benchmark::DoNotOptimize(packets.data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(packetListThroughTheRing)->Arg(1)->Arg(3)->Arg(100);

}  // namespace

BENCHMARK_MAIN();
