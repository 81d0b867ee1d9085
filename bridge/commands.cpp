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
void Bridge::command(const std::string& text, const std::shared_ptr<platform::Connection>&) {
    const auto parsed = parseTabletCommand(text);
    if (!parsed)
        return;
    std::weak_ptr<Bridge> weak = weak_from_this();
    const BridgeServices services = services_;

    if (std::holds_alternative<LoopRecordCommand>(*parsed)) {
        services_.axQueue.post([weak, services] {
            const auto result =
                protools::ProToolsMenu::toggle(services.accessibility, "looprecord");
            services.log.line("looprecord: " + describe(result));
            const std::string reply =
                result ? std::string("looprecord:") + (result.value() ? "on" : "off")
                       : "error:" + result.fail().reason;
            if (auto self = weak.lock())
                self->sendReply(reply);
        });
    } else if (const auto* roll = std::get_if<RollCommand>(&*parsed)) {
        services_.axQueue.post([weak, services, roll = *roll] {
            const auto result = protools::ProToolsRoll::set(
                services.accessibility, services.sleeper, roll.name, roll.seconds);
            services.log.line(roll.name + " " + formatSeconds(roll.seconds) + ": " +
                              describe(result));
            // Roll failures carry no "error:" prefix: the tablet reads them as "roll:<reason>".
            const std::string reply = result ? "roll:ok" : "roll:" + result.fail().reason;
            if (auto self = weak.lock())
                self->sendReply(reply);
        });
    } else if (const auto* counter = std::get_if<CounterCommand>(&*parsed)) {
        services_.axQueue.post([weak, services, mode = counter->mode] {
            auto result = protools::ProToolsCounter::set(services.accessibility, mode);
            services.log.line("counter " + mode + ": " + describe(result));
            if (auto self = weak.lock()) {
                services.queue.post(
                    [self, result = std::move(result)] { self->sendCounterInfo(result, true); });
            }
        });
    }
}

void Bridge::sendReply(std::string text) {
    std::weak_ptr<Bridge> weak = weak_from_this();
    services_.queue.post([weak, text = std::move(text)] {
        auto self = weak.lock();
        // Goes to whichever tablet is current now, which may not be the one that asked.
        if (!self || !self->current_)
            return;
        self->send(*self->current_, static_cast<std::uint8_t>(FrameType::status),
                   Frame::textBytes(text));
    });
}

}  // namespace bridge
