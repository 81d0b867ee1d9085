#include "app/status_menu.hpp"

namespace app {
namespace {

platform::MenuLine information(std::string text) {
    platform::MenuLine line;
    line.text = std::move(text);
    return line;
}

platform::MenuLine separator() {
    platform::MenuLine line;
    line.separator = true;
    return line;
}

platform::MenuLine command(std::string text, platform::MenuAction action,
                           std::string keyEquivalent) {
    platform::MenuLine line;
    line.text = std::move(text);
    line.enabled = true;
    line.action = action;
    line.keyEquivalent = std::move(keyEquivalent);
    return line;
}

std::string statusLine(const StatusMenuInputs& inputs) {
    // The name is tested first: a connected tablet is news even while the listener restarts.
    if (inputs.ipadName)
        return "iPad connected: " + *inputs.ipadName;
    if (inputs.listening)
        return "Waiting for the iPad app…";
    return "Starting network…";
}

}  // namespace

StatusMenu statusMenu(const StatusMenuInputs& inputs) {
    StatusMenu menu;
    menu.title = inputs.ipadName ? "QX ●" : "QX ○";
    menu.toolTip = "Velmora by Brisvane";

    auto& lines = menu.lines;
    platform::MenuLine header = information("Velmora by Brisvane");
    header.bold = true;
    lines.push_back(std::move(header));
    lines.push_back(information(statusLine(inputs)));
    if (inputs.lastError)
        lines.push_back(information("Network: " + *inputs.lastError));
    if (inputs.midiProblem)
        lines.push_back(information("MIDI: " + *inputs.midiProblem));
    lines.push_back(separator());
    lines.push_back(information("Pro Tools: Setup > Peripherals > MIDI Controllers"));
    lines.push_back(information("Type HUI · Receive From / Send To: " + inputs.portName));
    lines.push_back(separator());
    if (!inputs.trusted) {
        lines.push_back(command("Allow counter switching (Accessibility)…",
                                platform::MenuAction::openAccessibility, ""));
        lines.push_back(separator());
    }
    lines.push_back(information("Brisvane · Made in Orvania · v" + inputs.appVersion));
    lines.push_back(command("Quit Velmora by Brisvane", platform::MenuAction::terminate, "q"));
    return menu;
}

void show(const StatusMenu& menu, platform::StatusItem& item) {
    if (item.hasButton()) {
        item.setTitle(menu.title);
        item.setToolTip(menu.toolTip);
    }
    item.setMenu(menu.lines);
}

}  // namespace app
