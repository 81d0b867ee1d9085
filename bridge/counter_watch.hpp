#pragma once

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
    CounterWatch(platform::Queue& queue, platform::Queue& axQueue,
                 platform::Accessibility& accessibility, TabletLink& link, const Owner& owner);
    CounterWatch(const CounterWatch&) = delete;
    CounterWatch& operator=(const CounterWatch&) = delete;

    // Starts over for a newly connected tablet, which hears the mode even if it is unchanged.
    void restart();
    // Sends the counter information for `mode`; unless `force`, only when it changed.
    void report(const platform::Result<std::string>& mode, bool force);

  private:
    void tick(platform::Result<std::string> mode);

    platform::Queue& queue_;
    platform::Queue& axQueue_;
    platform::Accessibility& accessibility_;
    TabletLink& link_;
    const Owner& owner_;

    std::string lastCounterInfo_;
    std::shared_ptr<platform::RepeatingTimer> counterTimer_;
};

}  // namespace bridge
