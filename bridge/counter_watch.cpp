#include <chrono>

#include "bridge/bridge.hpp"
#include "protools/pro_tools_counter.hpp"

namespace bridge {
namespace {

constexpr auto firstReading = std::chrono::milliseconds(500);
constexpr auto readingInterval = std::chrono::milliseconds(2000);

}  // namespace

// Reads the counter mode on the accessibility queue while a tablet is connected and reports
// each change. Restarted for every accepted tablet; stops itself once no tablet is left.
void Bridge::watchCounter() {
    if (counterTimer_)
        counterTimer_->cancel();
    std::weak_ptr<Bridge> weak = weak_from_this();
    platform::Accessibility& accessibility = services_.accessibility;
    counterTimer_ =
        services_.axQueue.startTimer(firstReading, readingInterval, [weak, &accessibility] {
            auto self = weak.lock();
            if (!self)
                return;
            // The quiet check: the watch never makes the system prompt.
            platform::Result<std::string> mode =
                accessibility.isProcessTrusted()
                    ? protools::ProToolsCounter::current(accessibility)
                    : platform::Result<std::string>(platform::Fail{"accessibility"});
            self->services_.queue.post(
                [self, mode = std::move(mode)] { self->counterTick(std::move(mode)); });
        });
}

void Bridge::counterTick(platform::Result<std::string> mode) {
    if (current_) {
        sendCounterInfo(mode, false);
        return;
    }
    if (counterTimer_)
        counterTimer_->cancel();
    counterTimer_.reset();
}

void Bridge::sendCounterInfo(const platform::Result<std::string>& mode, bool force) {
    const std::string text = mode ? "counter:" + mode.value() : "error:" + mode.fail().reason;
    if (!force && text == lastCounterInfo_)
        return;
    if (!current_)
        return;
    lastCounterInfo_ = text;
    send(*current_, static_cast<std::uint8_t>(FrameType::status), Frame::textBytes(text));
}

}  // namespace bridge
