#include "platform/linux/jack/jack_port_ids.hpp"

#include <charconv>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "platform/linux/jack/jack_midi.hpp"

namespace platform::linux_backend {
namespace {

// What jack_get_property answers for `subject` and `key`: on PipeWire the library's cache.
std::optional<std::pair<std::string, std::string>> cached(const JackLibrary& jack,
                                                          jack_uuid_t subject, const char* key) {
    char* value = nullptr;
    char* type = nullptr;
    if (jack.getProperty(subject, key, &value, &type) != 0)
        return std::nullopt;
    std::pair<std::string, std::string> found{value != nullptr ? value : "",
                                              type != nullptr ? type : ""};
    if (value != nullptr)
        jack.free(value);
    if (type != nullptr)
        jack.free(type);
    return found;
}

std::set<jack_uuid_t> liveMidiPorts(const JackLibrary& jack, jack_client_t* client) {
    std::set<jack_uuid_t> live;
    if (const char** names = jack.getPorts(client, nullptr, JACK_DEFAULT_MIDI_TYPE, 0)) {
        for (const char** name = names; *name != nullptr; ++name) {
            if (jack_port_t* port = jack.portByName(client, *name))
                live.insert(jack.portUuid(port));
        }
        jack.free(static_cast<void*>(names));
    }
    return live;
}

}  // namespace

bool idHeldByAnotherPort(const JackLibrary& jack, jack_client_t* client, std::int32_t id,
                         jack_uuid_t self) {
    std::set<jack_uuid_t> live = liveMidiPorts(jack, client);
    live.erase(self);

    jack_description_t* descriptions = nullptr;
    const int count = jack.getAllProperties(&descriptions);
    bool held = false;
    for (int index = 0; index < count; ++index) {
        jack_description_t& description = descriptions[index];
        if (live.count(description.subject) != 0) {
            for (std::uint32_t property = 0; property < description.property_cnt; ++property) {
                const jack_property_t& entry = description.properties[property];
                if (entry.key != nullptr && std::string_view(entry.key) == uniqueIdMetadataKey &&
                    parsePortId(entry.data) == id)
                    held = true;
            }
        }
        jack.freeDescription(&description, 0);
    }
    if (descriptions != nullptr)
        jack.free(descriptions);
    return held;
}

bool publishPortId(const JackLibrary& jack, jack_client_t* client, jack_port_t* port,
                   std::int32_t id) {
    return setPortProperty(jack, client, jack.portUuid(port), uniqueIdMetadataKey,
                           std::to_string(id), uniqueIdType);
}

bool setPortProperty(const JackLibrary& jack, jack_client_t* client, jack_uuid_t subject,
                     const char* key, const std::string& value, const char* type) {
    // PipeWire's library stores a missing type as "".
    const std::string typeText = type != nullptr ? type : "";
    if (jack.kind == JackServerKind::pipeWire &&
        cached(jack, subject, key) == std::pair{value, typeText}) {
        const char* other = typeText.empty() ? "text/plain" : "";
        if (jack.setProperty(client, subject, key, value.c_str(), other) != 0)
            return false;
    }
    return jack.setProperty(client, subject, key, value.c_str(), type) == 0;
}

bool pipeWireStoreHolds(const JackLibrary& jack, jack_client_t* client, jack_uuid_t subject,
                        const char* key, const std::string& value, const char* type) {
    if (cached(jack, subject, key) != std::pair{value, std::string(type != nullptr ? type : "")})
        return false;
    return jack.setProperty(client, subject, key, value.c_str(), type) == 0;
}

std::optional<std::int32_t> parsePortId(const char* text) {
    if (text == nullptr)
        return std::nullopt;
    const std::string_view view(text);
    std::int32_t value = 0;
    const auto [end, error] = std::from_chars(view.data(), view.data() + view.size(), value);
    if (error != std::errc{} || end != view.data() + view.size())
        return std::nullopt;
    return value;
}

}  // namespace platform::linux_backend
