#include "fake_midi.hpp"

#include <utility>

namespace testing_support {

platform::Result<platform::MidiObjectRef> FakeMidi::createClient(std::string_view name) {
    if (failCreation)
        return platform::Fail{"midi"};
    clientName = name;
    return nextRef_++;
}

platform::Result<platform::MidiObjectRef> FakeMidi::createSource(platform::MidiObjectRef client,
                                                                 std::string_view name) {
    if (failCreation)
        return platform::Fail{"midi"};
    const auto ref = nextRef_++;
    endpoints[ref] = {client, std::string(name), true, nextId_++};
    return ref;
}

platform::Result<platform::MidiObjectRef> FakeMidi::createDestination(
    platform::MidiObjectRef client, std::string_view name, platform::MidiReadHandler read) {
    if (failCreation)
        return platform::Fail{"midi"};
    const auto ref = nextRef_++;
    endpoints[ref] = {client, std::string(name), false, nextId_++};
    read_ = std::move(read);
    return ref;
}

platform::Result<void> FakeMidi::setUniqueId(platform::MidiObjectRef object, std::int32_t id) {
    auto found = endpoints.find(object);
    if (found == endpoints.end() || takenIds.count(id) != 0)
        return platform::Fail{"midi"};
    found->second.uniqueId = id;
    return {};
}

platform::Result<std::int32_t> FakeMidi::uniqueId(platform::MidiObjectRef object) {
    auto found = endpoints.find(object);
    if (found == endpoints.end() || failIdRead)
        return platform::Fail{"midi"};
    return found->second.uniqueId;
}

void FakeMidi::received(platform::MidiObjectRef source, std::span<const std::uint8_t> bytes) {
    emitted.emplace_back(source, std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
}

void FakeMidi::disposeClient(platform::MidiObjectRef client, std::function<void()> closed) {
    disposedClients.push_back(client);
    std::erase_if(endpoints, [client](const auto& entry) { return entry.second.client == client; });
    if (holdClosing)
        closing.push_back(std::move(closed));
    else if (closed)
        closed();
}

void FakeMidi::finishClosing() {
    for (auto& closed : std::exchange(closing, {})) {
        if (closed)
            closed();
    }
}

void FakeMidi::sendToDestination(const std::vector<std::vector<std::uint8_t>>& packets) {
    std::vector<platform::MidiPacket> list;
    for (const auto& packet : packets)
        list.push_back({0, packet});
    if (read_)
        read_(list);
}

void FakeMidi::setProblemHandler(platform::MidiProblemHandler handler) {
    problemHandler_ = std::move(handler);
    if (problemHandler_)
        problemHandler_(problem_);
}

void FakeMidi::reportProblem(std::optional<std::string> problem) {
    problem_ = std::move(problem);
    if (problemHandler_)
        problemHandler_(problem_);
}

std::int64_t FakeDefaults::integerForKey(std::string_view key) {
    auto found = values.find(key);
    return found == values.end() ? 0 : found->second;
}

void FakeDefaults::setInteger(std::int64_t value, std::string_view key) {
    values[std::string(key)] = value;
    ++writes;
}

}  // namespace testing_support
