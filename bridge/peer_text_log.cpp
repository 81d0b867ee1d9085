#include "bridge/peer_text_log.hpp"

#include "platform/text_limit.hpp"

namespace bridge {

PeerTextLog::PeerTextLog(platform::Log& log, platform::Queue& queue) : log_(log), queue_(queue) {}

void PeerTextLog::line(std::string_view fixed, std::string_view peerText) {
    if (!window_->open)
        openWindow();
    if (window_->lines >= linesPerWindow) {
        ++window_->heldBack;
        return;
    }
    ++window_->lines;
    log_.line(std::string(fixed) + platform::shortened(peerText, maxPeerCharacters));
}

void PeerTextLog::openWindow() {
    window_->open = true;
    window_->lines = 0;
    std::weak_ptr<Window> weak = window_;
    platform::Log& log = log_;
    queue_.postAfter(window, [weak, &log] {
        auto state = weak.lock();
        if (!state)
            return;
        state->open = false;
        if (state->heldBack == 0)
            return;
        log.line(std::to_string(state->heldBack) + " more lines about the tablet not logged");
        state->heldBack = 0;
    });
}

}  // namespace bridge
