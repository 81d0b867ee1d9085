#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/alerts.hpp"
#include "platform/status_item.hpp"

namespace platform::linux_backend {

// How the terminal status surface lays out the menu and alerts: pure functions from what is
// shown to the rows drawn, so that they are tested without a terminal. Every text that may come
// from a peer has its control characters made visible, and every row fits in `columns - 1`
// columns so that the terminal never wraps it and the surface always knows how many rows it
// drew.

// Columns taken on a terminal by UTF-8 text: East Asian wide characters, emoji and regional
// indicators take two, combining marks none. Where terminals differ, the wider count.
std::size_t displayWidth(std::string_view text);

// `text` cut to at most `columns` columns, ending in "…" when something was cut.
std::string fitToWidth(std::string_view text, std::size_t columns);

// The key that chooses a menu line: its key equivalent, or "a" for the accessibility line; ""
// for lines that cannot be chosen.
std::string menuKey(const MenuLine& line);

// The status item as rows: the title with the tooltip beside it, then one row per line.
std::vector<std::string> menuRows(const std::string& title, const std::string& toolTip,
                                  const std::vector<MenuLine>& lines, std::size_t columns);

// An alert as rows: the message in bold, the informative text (its line breaks kept), then the
// buttons with the keys that choose them.
std::vector<std::string> alertRows(const Alert& alert, std::size_t columns);

// What a key pressed during an alert means.
struct AlertKey {
    enum class Kind { ignored, chosen, dismissed };
    Kind kind = Kind::ignored;
    std::size_t button = 0;  // when chosen

    bool operator==(const AlertKey&) const = default;
};

// Digits choose buttons ("1" the first), Enter the first (default) one, Escape dismisses; keys
// of escape sequences (arrows, function keys) are ignored.
AlertKey alertKey(std::string_view input, std::size_t buttons);

}  // namespace platform::linux_backend
