#pragma once

#include <atomic>
#include <cstdint>
#include <string_view>

#include "support/asio_agent.hpp"
#include "support/loopback_midi.hpp"

namespace soak {

// Counts log lines instead of keeping them, so that thousands of connections do not grow the
// test's own memory.
class CountingLog final : public platform::Log {
  public:
    void line(std::string_view) override { lines_.fetch_add(1, std::memory_order_relaxed); }
    std::uint64_t lines() const { return lines_.load(std::memory_order_relaxed); }

  private:
    std::atomic<std::uint64_t> lines_{0};
};

// The DAW of the soak: an in-memory loopback that plays every byte the agent emits straight
// back. A base of its own so that it exists before the agent that uses it.
struct SoakDoubles {
    testing_support::LoopbackMidi midi{testing_support::LoopbackMidi::Mode::loop};
    CountingLog log;
};

class SoakAgent : public SoakDoubles, public testing_support::AsioAgent {
  public:
    static constexpr const char* macName = "Soak Mac";

    SoakAgent() : AsioAgent(midi, log, macName) {}
};

}  // namespace soak
