#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/status_item.hpp"

namespace app {

// Everything the status menu shows, read at the moment of a rebuild.
struct StatusMenuInputs {
    std::optional<std::string> ipadName;  // present while a tablet is connected, even if empty
    bool listening = false;
    std::optional<std::string> lastError;
    bool trusted = false;  // the accessibility permission, asked afresh for each rebuild
    std::string portName;
    std::string appVersion;
    std::optional<std::string> midiProblem = std::nullopt;  // what keeps MIDI from working
};

// The status item's whole appearance: the button's title and tooltip and the menu lines.
struct StatusMenu {
    std::string title;
    std::string toolTip;
    std::vector<platform::MenuLine> lines;

    bool operator==(const StatusMenu&) const = default;
};

// Builds the menu from nothing; a pure function of its inputs.
StatusMenu statusMenu(const StatusMenuInputs& inputs);

// Hands a built menu to the item. An item without a button gets the menu only.
void show(const StatusMenu& menu, platform::StatusItem& item);

}  // namespace app
