#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "bridge/counter_watch.hpp"
#include "bridge/owner.hpp"
#include "bridge/peer_text_log.hpp"
#include "bridge/tablet_link.hpp"
#include "platform/accessibility.hpp"
#include "platform/connection.hpp"
#include "platform/log.hpp"
#include "platform/queue.hpp"
#include "platform/sleeper.hpp"

namespace bridge {

// The services a command's DAW work uses on the accessibility queue. They outlive the Bridge.
struct CommandServices {
    platform::Queue& queue;    // parsing, counting and replies
    platform::Queue& axQueue;  // the DAW work
    platform::Accessibility& accessibility;
    platform::Sleeper& sleeper;
    platform::Log& log;
};

// The tablet's text commands: parsed on the network queue, carried out in the DAW on the
// accessibility queue one at a time, answered on the network queue.
class CommandRunner {
  public:
    // Tablet commands waiting for or running on the accessibility queue, beyond which further
    // commands are answered busyReply at once instead of being queued. Each command is one tap
    // on the tablet and the DAW answers one in tens of milliseconds, so a tablet in normal use
    // never has more than a couple outstanding; four keep a burst of taps during a slow moment.
    // Beyond that only a flood fills the queue, and every command it holds delays the counter
    // reading behind it and the replies a reconnected tablet would see. No tablet may take more
    // than half of the whole, so a tablet is never shut out by what the one before it left
    // behind.
    static constexpr std::size_t maxPendingCommands = 8;
    static constexpr std::size_t maxPendingPerTablet = 4;
    // The reply to a command that finds the queue full, sent on the connection it came from.
    // The tablet waiting for an answer gets one, and may ask again.
    static constexpr std::string_view busyReply = "error:busy";

    CommandRunner(CommandServices services, TabletLink& link, CounterWatch& counter,
                  const Owner& owner);
    CommandRunner(const CommandRunner&) = delete;
    CommandRunner& operator=(const CommandRunner&) = delete;

    void command(const std::string& text, const std::shared_ptr<platform::Connection>& from);

  private:
    // The DAW work of a command from `from` has ended: `logLine` tells how, `reply` answers the
    // tablet.
    void finished(const std::shared_ptr<platform::Connection>& from, std::string_view logLine,
                  const std::function<void()>& reply);

    const CommandServices services_;
    TabletLink& link_;
    CounterWatch& counter_;
    const Owner& owner_;

    // Every line about a command: a tablet that waits for each reply never meets the bounds
    // above, and on a DAW that fails at once could have thousands logged a second.
    PeerTextLog log_;
    std::size_t pendingCommands_ = 0;
    // Commands pending by the tablet that sent them; a tablet without any is not listed.
    std::map<std::shared_ptr<platform::Connection>, std::size_t> pendingByTablet_;
    std::size_t busyCommands_ = 0;  // answered busyReply since the queue was last empty
};

}  // namespace bridge
