#pragma once

#include <string>
#include <string_view>

namespace platform {

// Returns text safe to show on a terminal or in a log line: C0 and C1 control characters, DEL,
// the line and paragraph separators (U+2028, U+2029; NEL, U+0085, is a C1 control) and the
// bidirectional controls (U+061C, U+200E/F, U+202A-202E, U+2066-2069) become visible escapes
// (\n, \x1b, \u0085, \u2028, \u202e ...); ill-formed UTF-8 bytes become \xNN.
// Everything else, including non-ASCII letters, is kept as it is.
std::string printable(std::string_view text);

}  // namespace platform
