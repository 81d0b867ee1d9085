#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace app {

// The pieces of the freedesktop.org desktop entry format that an autostart entry needs.

// A string value with the format's escapes (\\ \n \t \r).
std::string desktopStringValue(std::string_view text);

// The value of an Exec key that starts `arguments` as they are: each argument quoted, with the
// quoting's own escapes, "%%" for a percent sign, and the escapes of a string value on top.
std::string desktopExecValue(const std::vector<std::string>& arguments);

// The arguments of a raw Exec value as read from the file, or nothing when it is ill-formed.
// Field codes other than "%%" stay as they are written.
std::optional<std::vector<std::string>> desktopExecArguments(std::string_view value);

// The raw value of `key` in the "Desktop Entry" group, or nothing when the text is not a
// well-formed desktop entry (stray lines, a key twice in a group, no such group) or the key is
// absent.
std::optional<std::string> desktopEntryValue(std::string_view contents, std::string_view key);

}  // namespace app
