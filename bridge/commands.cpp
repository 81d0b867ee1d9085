#include <cstdio>

#include "bridge/command_runner.hpp"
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

CommandRunner::CommandRunner(CommandServices services, TabletLink& link, CounterWatch& counter,
                             const Owner& owner)
    : services_(services),
      link_(link),
      counter_(counter),
      owner_(owner),
      log_(services.log, services.queue) {}

// The DAW work runs even if the Bridge is gone by then; only the log line and the reply need it.
//
// Commands from a tablet that has since left or been replaced still run: a tablet that drops
// off the network and comes back expects what it asked for to have happened. What a departed
// peer can leave behind is bounded by maxPendingCommands instead.
void CommandRunner::command(const std::string& text,
                            const std::shared_ptr<platform::Connection>& from) {
    const auto parsed = parseTabletCommand(text);
    if (!parsed)
        return;
    const auto mine = pendingByTablet_.find(from);
    const std::size_t fromThisTablet = mine == pendingByTablet_.end() ? 0 : mine->second;
    if (pendingCommands_ >= maxPendingCommands || fromThisTablet >= maxPendingPerTablet) {
        ++busyCommands_;
        link_.sendTo(*from, FrameType::status, Frame::textBytes(busyReply));
        return;
    }
    ++pendingCommands_;
    ++pendingByTablet_[from];
    const CommandServices services = services_;
    // Back on the network queue with the log line and the reply, or nothing when the Bridge is
    // gone.
    const auto finish = [this, owner = owner_.weak(), queue = &services_.queue, from](
                            std::string logLine, std::function<void()> reply) {
        if (owner.expired())
            return;
        queue->post([this, owner, from, logLine = std::move(logLine), reply = std::move(reply)] {
            if (const auto keep = owner.lock())
                finished(from, logLine, reply);
        });
    };

    if (std::holds_alternative<LoopRecordCommand>(*parsed)) {
        services_.axQueue.post([this, services, finish] {
            const auto result =
                protools::ProToolsMenu::toggle(services.accessibility, "looprecord");
            const std::string reply =
                result ? std::string("looprecord:") + (result.value() ? "on" : "off")
                       : "error:" + result.fail().reason;
            finish("looprecord: " + describe(result), [this, reply] {
                link_.sendToTablet(FrameType::status, Frame::textBytes(reply));
            });
        });
    } else if (const auto* roll = std::get_if<RollCommand>(&*parsed)) {
        services_.axQueue.post([this, services, finish, roll = *roll] {
            const auto result = protools::ProToolsRoll::set(
                services.accessibility, services.sleeper, roll.name, roll.seconds);
            // Roll failures carry no "error:" prefix: the tablet reads them as "roll:<reason>".
            const std::string reply = result ? "roll:ok" : "roll:" + result.fail().reason;
            finish(
                roll.name + " " + formatSeconds(roll.seconds) + ": " + describe(result),
                [this, reply] { link_.sendToTablet(FrameType::status, Frame::textBytes(reply)); });
        });
    } else if (const auto* counter = std::get_if<CounterCommand>(&*parsed)) {
        services_.axQueue.post(
            [this, services, finish, mode = counter->mode, handed = counter_.handed()] {
                auto result = protools::ProToolsCounter::set(services.accessibility, mode);
                // The watch's next reading compares with what the tablet is about to be told.
                if (handed)
                    handed->text = CounterWatch::counterInfo(result);
                std::string logLine = "counter " + mode + ": " + describe(result);
                finish(std::move(logLine),
                       [this, result = std::move(result)] { counter_.report(result, true); });
            });
    }
}

// Replies go to whichever tablet is current now, which may not be the one that asked.
void CommandRunner::finished(const std::shared_ptr<platform::Connection>& from,
                             std::string_view logLine, const std::function<void()>& reply) {
    --pendingCommands_;
    if (const auto mine = pendingByTablet_.find(from);
        mine != pendingByTablet_.end() && --mine->second == 0)
        pendingByTablet_.erase(mine);
    log_.line(logLine);
    // One line for a whole burst, once the DAW has caught up with it.
    if (pendingCommands_ == 0 && busyCommands_ > 0) {
        log_.line(std::to_string(busyCommands_) +
                  " tablet commands answered busy while Pro Tools was busy");
        busyCommands_ = 0;
    }
    reply();
}

}  // namespace bridge
