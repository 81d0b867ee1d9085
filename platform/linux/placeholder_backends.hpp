#pragma once

// Backends that say honestly that a service is not there.

#include <optional>

#include "platform/alerts.hpp"
#include "platform/defaults.hpp"
#include "platform/files.hpp"
#include "platform/listener.hpp"
#include "platform/midi.hpp"
#include "platform/processes.hpp"
#include "platform/workspace.hpp"

namespace platform::linux_backend {

class NoNetwork final : public Network {
  public:
    Result<std::shared_ptr<Listener>> makeListener(const ServiceAdvert&) override {
        return Fail{"network"};
    }
};

class NoMidi final : public Midi {
  public:
    Result<MidiObjectRef> createClient(std::string_view) override { return Fail{"midi"}; }
    Result<MidiObjectRef> createSource(MidiObjectRef, std::string_view) override {
        return Fail{"midi"};
    }
    Result<MidiObjectRef> createDestination(MidiObjectRef, std::string_view,
                                            MidiReadHandler) override {
        return Fail{"midi"};
    }
    Result<void> setUniqueId(MidiObjectRef, std::int32_t) override { return Fail{"midi"}; }
    Result<std::int32_t> uniqueId(MidiObjectRef) override { return Fail{"midi"}; }
    void received(MidiObjectRef, std::span<const std::uint8_t>) override {}
};

class NoDefaults final : public Defaults {
  public:
    std::int64_t integerForKey(std::string_view) override { return 0; }
    void setInteger(std::int64_t, std::string_view) override {}
};

// Without anyone to ask, the answer is "no consent".
class NoAlerts final : public Alerts {
  public:
    void activate() override {}
    std::optional<std::size_t> runModal(const Alert&) override { return std::nullopt; }
};

class NoWorkspace final : public Workspace {
  public:
    bool openURL(const std::string&) override { return false; }
};

class NoFiles final : public Files {
  public:
    bool exists(const std::string&) override { return false; }
    Result<void> remove(const std::string&) override { return Fail{"files"}; }
    Result<void> copy(const std::string&, const std::string&) override { return Fail{"files"}; }
    Result<void> createDirectories(const std::string&) override { return Fail{"files"}; }
    Result<std::string> readFile(const std::string&) override { return Fail{"files"}; }
    Result<void> writeFileAtomically(const std::string&, std::string_view) override {
        return Fail{"files"};
    }
};

class NoProcesses final : public Processes {
  public:
    Result<void> launch(const std::string&, const std::vector<std::string>&) override {
        return Fail{"processes"};
    }
};

}  // namespace platform::linux_backend
