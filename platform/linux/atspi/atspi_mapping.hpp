#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <atspi/atspi-constants.h>

// How the accessibility interface's names, as the automation asks for them, are answered from
// AT-SPI's roles, states and keys. Pure, so that the mapping can be checked without a bus.
namespace platform::linux_backend::atspi_mapping {

// Where an element sits, which decides some of its names: a menu inside the menu bar is a
// bar item, one inside another menu an entry with a submenu.
enum class Place { anywhere, inMenuBar };

// The role name an element of this AT-SPI role answers with ("AXTextField", "AXMenuItem"...);
// "AXUnknown" for the roles the automation never looks for.
std::string_view roleName(AtspiRole role, Place place);

// AT-SPI shows an entry that opens a submenu as one element of role menu whose children are
// the submenu's entries; the automation expects the entry, then a menu, then the entries.
bool opensSubmenu(AtspiRole role);

// Whether the element is a menu entry that can carry a mark (a check or radio entry or any
// other menu entry): its mark reads as text, empty when unmarked.
bool carriesMark(AtspiRole role);

// The mark a checked entry shows.
inline constexpr std::string_view checkMark = "\xe2\x9c\x93";  // U+2713

// The X keysym that types the key with this virtual key code (the ANSI layout's codes the
// automation sends: the digits and Return), or nothing.
std::optional<std::uint32_t> keysym(std::uint16_t virtualKey);

// Of an element's action names, the index of the one that presses it: "click", "press",
// "activate" or "toggle", in that order of preference; or nothing.
std::optional<int> pressAction(const std::vector<std::string>& names);

// The messaging timeout as AT-SPI takes it: whole milliseconds, at least one, and nothing
// absurd for a value that is not a number or not positive.
int timeoutMilliseconds(float seconds);

}  // namespace platform::linux_backend::atspi_mapping
