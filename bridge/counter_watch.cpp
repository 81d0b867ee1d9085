#include "bridge/counter_watch.hpp"

#include "protools/pro_tools_counter.hpp"

namespace bridge {

CounterWatch::CounterWatch(platform::Queue& queue, platform::Queue& axQueue,
                           platform::Accessibility& accessibility, TabletLink& link,
                           const Owner& owner)
    : queue_(queue), axQueue_(axQueue), accessibility_(accessibility), link_(link), owner_(owner) {}

CounterWatch::~CounterWatch() {
    stop();
}

std::string CounterWatch::counterInfo(const platform::Result<std::string>& mode) {
    return mode ? "counter:" + mode.value() : "error:" + mode.fail().reason;
}

// Restarted for every accepted tablet; stopped when no tablet is left.
void CounterWatch::restart() {
    lastCounterInfo_.clear();
    stop();
    auto handed = std::make_shared<Handed>();
    handed_ = handed;
    counterTimer_ = axQueue_.startTimer(
        firstReading, readingInterval, [this, owner = owner_.weak(), handed = std::move(handed)] {
            auto keep = owner.lock();
            if (!keep)
                return;
            // The reading checks trust quietly: without the permission Pro Tools is not asked,
            // and the watch never makes the system prompt.
            auto mode = protools::ProToolsCounter::current(accessibility_);
            auto text = counterInfo(mode);
            if (text == handed->text)
                return;  // what the tablet was last told
            handed->text = std::move(text);
            queue_.post([this, keep = std::move(keep), handed, mode = std::move(mode)] {
                tick(*handed, mode);
            });
        });
}

void CounterWatch::stop() {
    if (counterTimer_)
        counterTimer_->cancel();
    counterTimer_.reset();
    handed_.reset();
}

void CounterWatch::tick(const Handed& watch, const platform::Result<std::string>& mode) {
    // A reading of a watch that has since stopped or started over is not news to this tablet.
    if (&watch != handed_.get())
        return;
    if (link_.hasTablet()) {
        report(mode, false);
        return;
    }
    stop();
}

void CounterWatch::report(const platform::Result<std::string>& mode, bool force) {
    const std::string text = counterInfo(mode);
    if (!force && text == lastCounterInfo_)
        return;
    if (!link_.hasTablet())
        return;
    lastCounterInfo_ = text;
    link_.sendToTablet(FrameType::status, Frame::textBytes(text));
}

}  // namespace bridge
