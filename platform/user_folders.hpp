#pragma once

#include <string>
#include <string_view>

namespace platform {

// The user's configuration folder: `configHome` (the value of XDG_CONFIG_HOME) when it is an
// absolute path, otherwise home + "/.config" when `home` is an absolute path, otherwise empty
// (none). A relative or empty value is not a folder anyone chose; it is ignored, not resolved
// against whatever the working folder happens to be.
std::string configFolder(std::string_view configHome, std::string_view home);

// The user's data folder, by the same rule: `dataHome` (XDG_DATA_HOME), or
// home + "/.local/share", or empty.
std::string dataFolder(std::string_view dataHome, std::string_view home);

}  // namespace platform
