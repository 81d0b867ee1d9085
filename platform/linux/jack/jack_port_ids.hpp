#pragma once

#include "platform/linux/jack/jack_library.hpp"

#include <cstdint>
#include <optional>

namespace platform::linux_backend {

// The unique IDs of MIDI endpoints, kept as metadata of their JACK ports (uniqueIdMetadataKey,
// decimal text typed as an XML Schema int).

// Whether a live MIDI port other than `self` carries `id`. Metadata of ports that are gone does
// not count: JACK's store outlives a server that dies, and new ports may get the old uuids.
bool idHeldByAnotherPort(const JackLibrary& jack, jack_client_t* client, std::int32_t id,
                         jack_uuid_t self);

// Sets the port's ID, replacing the one it had; false when the server keeps no metadata.
bool publishPortId(const JackLibrary& jack, jack_client_t* client, jack_port_t* port,
                   std::int32_t id);

// The ID in a metadata value; nothing unless the whole text is a 32-bit decimal number.
std::optional<std::int32_t> parsePortId(const char* text);

}  // namespace platform::linux_backend
