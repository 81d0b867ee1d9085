#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "platform/log.hpp"
#include "platform/queue.hpp"

namespace bridge {

// Log lines that a peer causes, some carrying text it chose. A peer may send as much and as
// often as it likes, and every line costs a write to the terminal or a log file, so its text is
// cut short and the lines are rate-limited: a few per window, then one line telling how many
// were held back. Used on one queue only, the one given.
class PeerTextLog {
  public:
    static constexpr std::size_t maxPeerCharacters = 200;
    static constexpr int linesPerWindow = 5;
    static constexpr std::chrono::milliseconds window{1000};

    PeerTextLog(platform::Log& log, platform::Queue& queue);
    PeerTextLog(const PeerTextLog&) = delete;
    PeerTextLog& operator=(const PeerTextLog&) = delete;

    // Writes `fixed` followed by `peerText` cut to maxPeerCharacters characters and an
    // ellipsis, unless this window's lines are used up.
    void line(std::string_view fixed, std::string_view peerText = {});

  private:
    struct Window {
        int lines = 0;
        std::size_t heldBack = 0;
        bool open = false;
    };
    void openWindow();

    platform::Log& log_;
    platform::Queue& queue_;
    // Shared with the task that closes the window, which may run after this object is gone.
    std::shared_ptr<Window> window_ = std::make_shared<Window>();
};

}  // namespace bridge
