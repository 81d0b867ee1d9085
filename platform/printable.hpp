#pragma once

#include <string>
#include <string_view>

namespace platform {

// Returns text safe to show on a terminal or in a log line: C0 and C1 control characters and
// DEL become visible escapes (\n, \x1b, \u009b ...); ill-formed UTF-8 bytes become \xNN.
// Everything else, including non-ASCII letters, is kept as it is.
std::string printable(std::string_view text);

}  // namespace platform
