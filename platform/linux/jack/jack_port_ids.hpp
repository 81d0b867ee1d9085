#pragma once

#include "platform/linux/jack/jack_library.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace platform::linux_backend {

// The unique IDs of MIDI endpoints, kept as metadata of their JACK ports (uniqueIdMetadataKey,
// decimal text typed as an XML Schema int).
inline constexpr const char* uniqueIdType = "http://www.w3.org/2001/XMLSchema#int";

// Whether a live MIDI port other than `self` carries `id`. Metadata of ports that are gone does
// not count: JACK's store outlives a server that dies, and new ports may get the old uuids.
bool idHeldByAnotherPort(const JackLibrary& jack, jack_client_t* client, std::int32_t id,
                         jack_uuid_t self);

// Sets the port's ID, replacing the one it had; false when the server keeps no metadata.
bool publishPortId(const JackLibrary& jack, jack_client_t* client, jack_port_t* port,
                   std::int32_t id);

// Sets one property of a port so that the server's store receives it; false when the server keeps
// no metadata now. PipeWire's JACK library keeps every value it sets or is told of in a cache of
// its own, one for the whole process, and sends a value only when it differs from the cached one.
// That cache outlives the store it came from (WirePlumber's, which may restart or come late), the
// client and the server, and a port of a restarted server may get an old port's uuid: the value
// would then never reach the new store. So there a value equal to the cached one is set once
// with another type first, which the library sends, and then as it is.
bool setPortProperty(const JackLibrary& jack, jack_client_t* client, jack_uuid_t subject,
                     const char* key, const std::string& value, const char* type);

// On PipeWire: whether the client reaches a metadata store now, asked without sending anything
// (the value is the cached one, which the library does not send again). False also when the
// cache no longer holds `value`.
bool pipeWireStoreHolds(const JackLibrary& jack, jack_client_t* client, jack_uuid_t subject,
                        const char* key, const std::string& value, const char* type);

// The ID in a metadata value; nothing unless the whole text is a 32-bit decimal number.
std::optional<std::int32_t> parsePortId(const char* text);

}  // namespace platform::linux_backend
