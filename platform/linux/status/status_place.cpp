#include "platform/linux/status/status_place.hpp"

namespace platform::linux_backend {

StatusPlace chooseStatusPlace(const StatusPlaceFacts& facts) {
    if (facts.panelHost || !facts.graceOver)
        return StatusPlace::panel;
    if (facts.tray)
        return StatusPlace::tray;
    if (facts.terminal)
        return StatusPlace::terminal;
    return StatusPlace::log;
}

std::string describe(StatusPlace place) {
    switch (place) {
        case StatusPlace::panel:
            return "the panel";
        case StatusPlace::tray:
            return "the system tray (XEmbed)";
        case StatusPlace::terminal:
            return "the terminal";
        case StatusPlace::log:
            return "this log";
    }
    return "?";
}

}  // namespace platform::linux_backend
