#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

// `text` (well-formed UTF-8) cut after `limit` characters, with "…" when anything was cut. For
// text from a peer on its way into a log line, where it could otherwise be 64 KiB long.
std::string shortened(std::string_view text, std::size_t limit);

}  // namespace platform
