#pragma once

#include <string_view>

#include "platform/property_list.hpp"
#include "platform/result.hpp"

namespace platform {

// Whether `bytes` start like a binary property list ("bplist00"), the form macOS itself
// writes for user defaults.
bool isBinaryPropertyList(std::string_view bytes);

// Reads a binary property list through libplist. Fails with "malformed" when libplist refuses
// it, or when it holds what an XML property list cannot (a UID) or nests deeper than
// `maximumDepth`. libplist 2.2 ends a string at its first NUL.
Result<PropertyList> parseBinaryPropertyList(std::string_view bytes, int maximumDepth);

}  // namespace platform
