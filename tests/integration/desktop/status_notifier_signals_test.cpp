// The desktop's StatusNotifierItem in this process, on a private session bus, against a panel
// that learns of changes only from the item's signals, as real panels do, and that restarts.

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <thread>

#include "desktop_services.hpp"
#include "integration/common.hpp"
#include "platform/linux/desktop/glib_queue.hpp"
#include "platform/linux/desktop/status_notifier_bar.hpp"
#include "status_notifier_host.hpp"
#include "support/recording_log.hpp"

namespace {

using namespace std::chrono_literals;

using integration::iconFolder;

// Waits for `condition`, serving this thread's main context (the item's) meanwhile.
bool spinUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = 20s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        while (g_main_context_iteration(nullptr, FALSE) != FALSE) {
        }
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// Runs `call` on a thread of its own while this thread serves the item, which answers there.
template <typename Call>
auto servedWhile(Call call) {
    auto result = std::async(std::launch::async, call);
    spinUntil([&] { return result.wait_for(0s) == std::future_status::ready; }, 60s);
    return result.get();
}

class StatusNotifierSignalsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        VELMORA_REQUIRE_DESKTOP(desktop);
        GError* error = nullptr;
        bus = g_dbus_connection_new_for_address_sync(
            desktop.busAddress().c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        ASSERT_NE(bus, nullptr) << error->message;
        bar = std::make_unique<platform::linux_backend::StatusNotifierBar>(bus, iconFolder,
                                                                           mainQueue, log);
        bar->watchHost([this](bool shown) { hosted = shown; });
    }

    void TearDown() override {
        item.reset();
        bar.reset();
        spinUntil([] { return true; });
        if (bus != nullptr) {
            g_dbus_connection_close_sync(bus, nullptr, nullptr);
            g_object_unref(bus);
        }
    }

    // The item, registered with `panel` and shown by it.
    std::optional<std::string> itemShownBy(integration::StatusNotifierHost& panel) {
        std::optional<std::string> service;
        spinUntil([&] { return (service = panel.registeredItem(0.05)).has_value() && hosted; });
        return service;
    }

    integration::PrivateDesktop desktop;
    platform::linux_backend::GlibQueue mainQueue{"main", nullptr};
    testing_support::RecordingLog log;
    GDBusConnection* bus = nullptr;
    std::unique_ptr<platform::linux_backend::StatusNotifierBar> bar;
    std::unique_ptr<platform::StatusItem> item;
    bool hosted = false;
};

TEST_F(StatusNotifierSignalsTest, APanelThatListensHearsTheTitleIconAndToolTipChange) {
    integration::StatusNotifierHost panel(desktop.busAddress());
    ASSERT_TRUE(panel.ownsWatcher(10));
    item = bar->statusItem([](platform::MenuAction) {});
    item->setTitle("QX ○");
    item->setToolTip("Velmora by Brisvane");
    const auto service = itemShownBy(panel);
    ASSERT_TRUE(service) << testing::PrintToString(log.lines());
    panel.forgetSignals();

    item->setTitle("QX ●");
    ASSERT_TRUE(spinUntil([&] { return panel.itemSignals().size() >= 2; }))
        << testing::PrintToString(panel.itemSignals());
    // What the panel reads once told is the new title and its icon.
    auto shown = servedWhile([&] { return panel.readItem(*service); });
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->title, "QX ●");
    EXPECT_EQ(shown->iconName, "velmora-connected");
    const auto afterTitle = panel.itemSignals();
    EXPECT_NE(std::find(afterTitle.begin(), afterTitle.end(), "NewTitle"), afterTitle.end());
    EXPECT_NE(std::find(afterTitle.begin(), afterTitle.end(), "NewIcon"), afterTitle.end());
    EXPECT_EQ(std::find(afterTitle.begin(), afterTitle.end(), "NewToolTip"), afterTitle.end());

    panel.forgetSignals();
    item->setToolTip("Velmora by Brisvane · Studio iPad");
    ASSERT_TRUE(spinUntil([&] { return !panel.itemSignals().empty(); }));
    EXPECT_EQ(panel.itemSignals(), std::vector<std::string>{"NewToolTip"});
    shown = servedWhile([&] { return panel.readItem(*service); });
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->toolTipTitle, "Velmora by Brisvane · Studio iPad");

    // The same texts again change nothing, and nothing is signalled.
    panel.forgetSignals();
    item->setTitle("QX ●");
    item->setToolTip("Velmora by Brisvane · Studio iPad");
    item->setTitle("QX ○");  // a change after them, to know the others would have come by now
    ASSERT_TRUE(spinUntil([&] { return !panel.itemSignals().empty(); }));
    ASSERT_TRUE(spinUntil([&] {
        const auto heard = panel.itemSignals();
        return std::find(heard.begin(), heard.end(), "NewIcon") != heard.end();
    }));
    const auto heard = panel.itemSignals();
    EXPECT_EQ(std::count(heard.begin(), heard.end(), "NewTitle"), 1)
        << testing::PrintToString(heard);
    EXPECT_EQ(std::count(heard.begin(), heard.end(), "NewToolTip"), 0)
        << testing::PrintToString(heard);
}

TEST_F(StatusNotifierSignalsTest, TheItemRegistersAgainWhenThePanelRestarts) {
    auto panel = std::make_unique<integration::StatusNotifierHost>(desktop.busAddress());
    ASSERT_TRUE(panel->ownsWatcher(10));
    item = bar->statusItem([](platform::MenuAction) {});
    item->setTitle("QX ○");
    ASSERT_TRUE(itemShownBy(*panel)) << testing::PrintToString(log.lines());

    // The panel goes (its name with it): the item is no longer shown.
    panel.reset();
    ASSERT_TRUE(spinUntil([&] { return !hosted; })) << testing::PrintToString(log.lines());

    // The panel starts again: the item registers with it by itself, as it is now.
    item->setTitle("QX ●");
    panel = std::make_unique<integration::StatusNotifierHost>(desktop.busAddress());
    ASSERT_TRUE(panel->ownsWatcher(10));
    const auto service = itemShownBy(*panel);
    ASSERT_TRUE(service) << testing::PrintToString(log.lines());
    const auto shown = servedWhile([&] { return panel->readItem(*service); });
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->title, "QX ●");
    const auto lines = log.lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Status item registered with the panel"), 2)
        << testing::PrintToString(lines);
}

}  // namespace
