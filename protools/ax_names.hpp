#pragma once

#include <string_view>

// The accessibility attribute, role and action names the automation uses.
namespace protools {

namespace attribute {
inline constexpr std::string_view menuBar = "AXMenuBar";
inline constexpr std::string_view children = "AXChildren";
inline constexpr std::string_view windows = "AXWindows";
inline constexpr std::string_view title = "AXTitle";
inline constexpr std::string_view description = "AXDescription";
inline constexpr std::string_view help = "AXHelp";
inline constexpr std::string_view identifier = "AXIdentifier";
inline constexpr std::string_view role = "AXRole";
inline constexpr std::string_view menuItemMarkChar = "AXMenuItemMarkChar";
inline constexpr std::string_view value = "AXValue";
inline constexpr std::string_view focused = "AXFocused";
}  // namespace attribute

namespace role {
inline constexpr std::string_view textField = "AXTextField";
inline constexpr std::string_view staticText = "AXStaticText";
}  // namespace role

namespace action {
inline constexpr std::string_view press = "AXPress";
}  // namespace action

}  // namespace protools
