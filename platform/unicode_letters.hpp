#pragma once

#include <string>
#include <string_view>

namespace platform {

// The letters of UTF-8 text (Unicode general category L, any script), each lowercased, in order.
// Everything else goes: digits of any script, spaces, punctuation, symbols, marks, and bytes that
// are not well-formed UTF-8. Thread-safe.
std::string lowercaseLetters(std::string_view utf8);

}  // namespace platform
