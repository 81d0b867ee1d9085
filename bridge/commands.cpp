#include <cstdio>

#include "bridge/bridge.hpp"
#include "bridge/result_text.hpp"
#include "bridge/tablet_command.hpp"
#include "protools/pro_tools_counter.hpp"
#include "protools/pro_tools_menu.hpp"
#include "protools/pro_tools_roll.hpp"

namespace bridge {
namespace {

std::string formatSeconds(double seconds) {
    char text[64];
    std::snprintf(text, sizeof text, "%.3f", seconds);
    return text;
}

}  // namespace

// Parsing happens here on the network queue; the Pro Tools work runs on the accessibility
// queue, one command at a time, and the reply hops back. The work runs even if the Bridge is
// gone by then; only the reply needs it.
//
// Commands from a tablet that has since left or been replaced still run: a tablet that drops
// off the network and comes back expects what it asked for to have happened. What a departed
// peer can leave behind is bounded by maxPendingCommands instead.
void Bridge::command(const std::string& text, const std::shared_ptr<platform::Connection>& from) {
    const auto parsed = parseTabletCommand(text);
    if (!parsed)
        return;
    const auto mine = pendingByTablet_.find(from);
    const std::size_t fromThisTablet = mine == pendingByTablet_.end() ? 0 : mine->second;
    if (pendingCommands_ >= maxPendingCommands || fromThisTablet >= maxPendingPerTablet) {
        ++droppedCommands_;
        return;
    }
    ++pendingCommands_;
    ++pendingByTablet_[from];
    std::weak_ptr<Bridge> weak = weak_from_this();
    const BridgeServices services = services_;
    // Back on the network queue with the reply, or nothing when the Bridge is gone.
    const auto finish = [weak, services, from](std::function<void(Bridge&)> reply) {
        if (weak.expired())
            return;
        services.queue.post([weak, from, reply = std::move(reply)] {
            if (auto self = weak.lock()) {
                self->commandFinished(from);
                reply(*self);
            }
        });
    };

    if (std::holds_alternative<LoopRecordCommand>(*parsed)) {
        services_.axQueue.post([services, finish] {
            const auto result =
                protools::ProToolsMenu::toggle(services.accessibility, "looprecord");
            services.log.line("looprecord: " + describe(result));
            const std::string reply =
                result ? std::string("looprecord:") + (result.value() ? "on" : "off")
                       : "error:" + result.fail().reason;
            finish([reply](Bridge& self) { self.sendReply(reply); });
        });
    } else if (const auto* roll = std::get_if<RollCommand>(&*parsed)) {
        services_.axQueue.post([services, finish, roll = *roll] {
            const auto result = protools::ProToolsRoll::set(
                services.accessibility, services.sleeper, roll.name, roll.seconds);
            services.log.line(roll.name + " " + formatSeconds(roll.seconds) + ": " +
                              describe(result));
            // Roll failures carry no "error:" prefix: the tablet reads them as "roll:<reason>".
            const std::string reply = result ? "roll:ok" : "roll:" + result.fail().reason;
            finish([reply](Bridge& self) { self.sendReply(reply); });
        });
    } else if (const auto* counter = std::get_if<CounterCommand>(&*parsed)) {
        services_.axQueue.post([services, finish, mode = counter->mode] {
            auto result = protools::ProToolsCounter::set(services.accessibility, mode);
            services.log.line("counter " + mode + ": " + describe(result));
            finish(
                [result = std::move(result)](Bridge& self) { self.sendCounterInfo(result, true); });
        });
    }
}

void Bridge::commandFinished(const std::shared_ptr<platform::Connection>& from) {
    --pendingCommands_;
    if (const auto mine = pendingByTablet_.find(from);
        mine != pendingByTablet_.end() && --mine->second == 0)
        pendingByTablet_.erase(mine);
    // One line for a whole burst, once Pro Tools has caught up with it.
    if (pendingCommands_ == 0 && droppedCommands_ > 0) {
        services_.log.line("dropped " + std::to_string(droppedCommands_) +
                           " tablet commands while Pro Tools was busy");
        droppedCommands_ = 0;
    }
}

// Goes to whichever tablet is current now, which may not be the one that asked.
void Bridge::sendReply(const std::string& text) {
    if (!current_)
        return;
    send(*current_, static_cast<std::uint8_t>(FrameType::status), Frame::textBytes(text));
}

}  // namespace bridge
