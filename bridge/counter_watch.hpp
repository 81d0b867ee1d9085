#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "bridge/owner.hpp"
#include "bridge/tablet_link.hpp"
#include "platform/accessibility.hpp"
#include "platform/queue.hpp"
#include "platform/result.hpp"

namespace bridge {

// Reads the DAW's counter mode while a tablet is connected and tells the tablet of each
// change. Network queue, apart from the readings, which run on the accessibility queue.
class CounterWatch {
  public:
    // The first reading after a tablet connects, then one every readingInterval.
    static constexpr std::chrono::milliseconds firstReading{500};
    static constexpr std::chrono::milliseconds readingInterval{2000};

    // The counter information last handed from the accessibility queue to the network queue,
    // by a reading or a counter command, for one run of the watch. Accessibility queue only.
    // A reading that equals it has nothing new to tell, so the network queue is not woken for
    // it: a steady counter costs one wakeup per reading, not two.
    struct Handed {
        std::string text;
    };

    CounterWatch(platform::Queue& queue, platform::Queue& axQueue,
                 platform::Accessibility& accessibility, TabletLink& link, const Owner& owner);
    CounterWatch(const CounterWatch&) = delete;
    CounterWatch& operator=(const CounterWatch&) = delete;
    ~CounterWatch();

    // Starts over for a newly connected tablet, which hears the mode even if it is unchanged.
    void restart();
    // Stops reading: no tablet is left to tell.
    void stop();
    // Sends the counter information for `mode`; unless `force`, only when it changed.
    void report(const platform::Result<std::string>& mode, bool force);

    // The running watch's record of what it handed on, or nothing; for a counter command to
    // update on the accessibility queue with the result it reports.
    std::shared_ptr<Handed> handed() const { return handed_; }

    // The text the tablet is sent for a reading or a counter command's result.
    static std::string counterInfo(const platform::Result<std::string>& mode);

  private:
    void tick(const Handed& watch, const platform::Result<std::string>& mode);

    platform::Queue& queue_;
    platform::Queue& axQueue_;
    platform::Accessibility& accessibility_;
    TabletLink& link_;
    const Owner& owner_;

    std::string lastCounterInfo_;
    std::shared_ptr<platform::RepeatingTimer> counterTimer_;
    std::shared_ptr<Handed> handed_;  // the running watch's; its text is the ax queue's
};

}  // namespace bridge
