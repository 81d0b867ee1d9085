#pragma once

#include <string>
#include <string_view>

#include "platform/result.hpp"

// The only reasons the automation reports; the tablet sees them as they are.
namespace protools::reasons {

// The process is not trusted for accessibility.
inline constexpr std::string_view accessibility = "accessibility";
// No running application identifies as Pro Tools.
inline constexpr std::string_view protools = "protools";
// No menu bar, no wanted menu entry, or no counter mode marked.
inline constexpr std::string_view menu = "menu";
// No window holds an entry field for the requested name.
inline constexpr std::string_view field = "field";

inline platform::Fail fail(std::string_view reason) {
    return platform::Fail{std::string(reason)};
}

}  // namespace protools::reasons
