#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

// `text` (well-formed UTF-8) cut after `limit` characters, with "…" when anything was cut. For
// text from a peer on its way into a log line, where it could otherwise be 64 KiB long.
std::string shortened(std::string_view text, std::size_t limit);

// `text` (well-formed UTF-8) cut after `maxCharacters` user-perceived characters (extended
// grapheme clusters: a letter with its accents, a flag, an emoji sequence), or sooner where the
// characters kept would pass `maxBytes`, with "…" when anything was cut. A cut never splits a
// character, except one longer than `maxBytes` on its own (a letter with thousands of marks),
// which is cut between code points. For a name that a menu shows.
std::string shortenedByGrapheme(std::string_view text, std::size_t maxCharacters,
                                std::size_t maxBytes);

}  // namespace platform
