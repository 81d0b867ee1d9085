#include "bridge/counter_watch.hpp"

#include <chrono>

#include "protools/pro_tools_counter.hpp"

namespace bridge {
namespace {

constexpr auto firstReading = std::chrono::milliseconds(500);
constexpr auto readingInterval = std::chrono::milliseconds(2000);

}  // namespace

CounterWatch::CounterWatch(platform::Queue& queue, platform::Queue& axQueue,
                           platform::Accessibility& accessibility, TabletLink& link,
                           const Owner& owner)
    : queue_(queue), axQueue_(axQueue), accessibility_(accessibility), link_(link), owner_(owner) {}

// Restarted for every accepted tablet; stops itself once no tablet is left.
void CounterWatch::restart() {
    lastCounterInfo_.clear();
    if (counterTimer_)
        counterTimer_->cancel();
    counterTimer_ =
        axQueue_.startTimer(firstReading, readingInterval, [this, owner = owner_.weak()] {
            auto keep = owner.lock();
            if (!keep)
                return;
            // The reading checks trust quietly: without the permission Pro Tools is not asked, and
            // the watch never makes the system prompt.
            auto mode = protools::ProToolsCounter::current(accessibility_);
            queue_.post([this, keep = std::move(keep), mode = std::move(mode)] { tick(mode); });
        });
}

void CounterWatch::tick(platform::Result<std::string> mode) {
    if (link_.hasTablet()) {
        report(mode, false);
        return;
    }
    if (counterTimer_)
        counterTimer_->cancel();
    counterTimer_.reset();
}

void CounterWatch::report(const platform::Result<std::string>& mode, bool force) {
    const std::string text = mode ? "counter:" + mode.value() : "error:" + mode.fail().reason;
    if (!force && text == lastCounterInfo_)
        return;
    if (!link_.hasTablet())
        return;
    lastCounterInfo_ = text;
    link_.sendToTablet(FrameType::status, Frame::textBytes(text));
}

}  // namespace bridge
