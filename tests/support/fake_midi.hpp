#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/defaults.hpp"
#include "platform/midi.hpp"

namespace testing_support {

// Virtual endpoints in memory. IDs are assigned like a MIDI service would: unique per object,
// and a requested ID that another object holds is refused.
class FakeMidi final : public platform::Midi {
  public:
    struct Endpoint {
        platform::MidiObjectRef client = 0;
        std::string name;
        bool isSource = false;
        std::int32_t uniqueId = 0;
    };

    platform::Result<platform::MidiObjectRef> createClient(std::string_view name) override;
    platform::Result<platform::MidiObjectRef> createSource(platform::MidiObjectRef client,
                                                           std::string_view name) override;
    platform::Result<platform::MidiObjectRef> createDestination(
        platform::MidiObjectRef client, std::string_view name,
        platform::MidiReadHandler read) override;
    platform::Result<void> setUniqueId(platform::MidiObjectRef object, std::int32_t id) override;
    platform::Result<std::int32_t> uniqueId(platform::MidiObjectRef object) override;
    void received(platform::MidiObjectRef source, std::span<const std::uint8_t> bytes) override;
    void restartStream(platform::MidiObjectRef source) override { restarts.push_back(source); }
    void dropWaiting(platform::MidiObjectRef source) override {
        drops.emplace_back(source, emitted.size());
    }
    void setProblemHandler(platform::MidiProblemHandler handler) override;
    // The client's endpoints are gone, and their IDs with them; `closed` runs at once unless
    // holdClosing, else when the test calls finishClosing().
    void disposeClient(platform::MidiObjectRef client, std::function<void()> closed) override;
    void finishClosing();

    // Test side: the DAW sends this packet list to our destination.
    void sendToDestination(const std::vector<std::vector<std::uint8_t>>& packets);
    // Test side: the MIDI service reports a problem, or that it works again.
    void reportProblem(std::optional<std::string> problem);

    bool failCreation = false;
    bool holdClosing = false;
    std::vector<std::function<void()>> closing;  // held while holdClosing
    bool failIdRead = false;
    std::set<std::int32_t> takenIds;  // IDs other MIDI objects already hold
    std::string clientName;
    std::vector<platform::MidiObjectRef> disposedClients;
    std::map<platform::MidiObjectRef, Endpoint> endpoints;
    std::vector<std::pair<platform::MidiObjectRef, std::vector<std::uint8_t>>> emitted;
    std::vector<platform::MidiObjectRef> restarts;  // restartStream() calls, in order
    // dropWaiting() calls, in order, each with how many runs had been emitted before it.
    std::vector<std::pair<platform::MidiObjectRef, std::size_t>> drops;

  private:
    platform::MidiObjectRef nextRef_ = 100;
    std::int32_t nextId_ = -12345;
    platform::MidiReadHandler read_;
    platform::MidiProblemHandler problemHandler_;
    std::optional<std::string> problem_;
};

class FakeDefaults final : public platform::Defaults {
  public:
    std::int64_t integerForKey(std::string_view key) override;
    void setInteger(std::int64_t value, std::string_view key) override;

    std::map<std::string, std::int64_t, std::less<>> values;
    int writes = 0;
};

}  // namespace testing_support
