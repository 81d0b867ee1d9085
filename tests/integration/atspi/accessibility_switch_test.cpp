// The desktop's accessibility switch as the agent's AT-SPI backend watches it: a change the user
// makes reaches it through the launcher's signal alone, with nothing asking again.

#include "platform/linux/atspi/accessibility_switch.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <future>
#include <optional>
#include <string>

#include "accessible_desktop.hpp"
#include "integration/common.hpp"
#include "platform/linux/queues/asio_queue.hpp"
#include "support/queue_waits.hpp"

namespace {

using testing_support::drainQueue;

using namespace std::chrono_literals;
using integration::AccessibleDesktop;
using integration::waitUntil;
using platform::linux_backend::AccessibilitySwitch;
using platform::linux_backend::AsioQueue;

// The session bus the switch finds is the one DBUS_SESSION_BUS_ADDRESS names.
class SessionBusAddress {
  public:
    explicit SessionBusAddress(const std::string& address) {
        if (const char* was = ::getenv("DBUS_SESSION_BUS_ADDRESS"))
            was_ = was;
        ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    }
    ~SessionBusAddress() {
        if (was_)
            ::setenv("DBUS_SESSION_BUS_ADDRESS", was_->c_str(), 1);
        else
            ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }

  private:
    std::optional<std::string> was_;
};

TEST(AccessibilitySwitchOnADesktop, SeesTheUserSwitchItOnAndOffWithoutAsking) {
    AccessibleDesktop desktop;
    VELMORA_REQUIRE_DESKTOP(desktop);
    ASSERT_TRUE(desktop.setEnabled(false));
    SessionBusAddress bus(desktop.desktop().busAddress());
    AsioQueue queue("qx.velmora.ax", AsioQueue::Thread::own);
    {
        AccessibilitySwitch accessibility(queue, queue.context());
        std::atomic<int> changes{0};
        accessibility.onChange([&] { ++changes; });
        drainQueue(queue);  // the first reading is done
        EXPECT_FALSE(accessibility.usable());

        ASSERT_TRUE(desktop.setEnabled(true));
        EXPECT_TRUE(waitUntil([&] { return accessibility.usable(); }, 10s))
            << "the switch did not see accessibility go on";
        ASSERT_TRUE(desktop.setEnabled(false));
        EXPECT_TRUE(waitUntil([&] { return !accessibility.usable(); }, 10s))
            << "the switch did not see accessibility go off";
        EXPECT_EQ(changes.load(), 2);
    }
    queue.stop();
}

}  // namespace
