#include "platform/linux/atspi/accessibility_switch.hpp"

#include <gio/gio.h>

#include <chrono>
#include <optional>

#include "platform/linux/atspi/dbus_call.hpp"
#include "platform/linux/atspi/glib_context_watch.hpp"

namespace platform::linux_backend {
namespace {

using namespace std::chrono_literals;

constexpr const char* launcher = "org.a11y.Bus";
constexpr const char* launcherPath = "/org/a11y/bus";
// The launcher answers at once when it runs; a session bus that does not answer within this
// counts as no accessibility rather than a stalled queue.
constexpr int callTimeoutMs = 1000;
constexpr auto busConnectLimit = 2s;

}  // namespace

struct AccessibilitySwitch::State {
    State(Queue& on, asio::io_context& ioContext)
        : queue(on),
          io(ioContext),
          // A signal's source is attached by GDBus's worker while no thread holds the context;
          // with this flag that still wakes the watch.
          context(g_main_context_new_with_flags(G_MAIN_CONTEXT_FLAGS_OWNERLESS_POLLING)) {}
    ~State() {
        // No signal is dispatched from here on.
        watch.reset();
        if (bus != nullptr) {
            for (const guint id : {propertiesWatch, ownerWatch}) {
                if (id != 0)
                    g_dbus_connection_signal_unsubscribe(bus, id);
            }
            g_dbus_connection_close(bus, nullptr, nullptr, nullptr);
            g_object_unref(bus);
        }
        g_main_context_unref(context);
    }

    // Queue only from here on, except the atomic and what the mutex guards.
    void start();
    void read();
    void publish(bool nowUsable, std::string nowAddress);

    Queue& queue;
    asio::io_context& io;  // the queue's
    GMainContext* context;
    GDBusConnection* bus = nullptr;
    guint propertiesWatch = 0;
    guint ownerWatch = 0;
    // Runs the signals' callbacks on the queue as they arrive.
    std::unique_ptr<GlibContextWatch> watch;
    std::string address;
    std::atomic<bool> usable{false};

    mutable std::mutex mutex;
    std::function<void()> changed;  // guarded by mutex
};

namespace {

void signalled(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
               gpointer data) {
    // On the queue, inside the watch, which the state outlives.
    static_cast<AccessibilitySwitch::State*>(data)->read();
}

}  // namespace

void AccessibilitySwitch::State::start() {
    gchar* sessionAddress = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (sessionAddress != nullptr) {
        bus = dbus_call::connect(sessionAddress, context, busConnectLimit);
        g_free(sessionAddress);
    }
    if (bus == nullptr)
        return;
    // Subscriptions deliver to the thread's default context when made: this object's own.
    g_main_context_push_thread_default(context);
    propertiesWatch = g_dbus_connection_signal_subscribe(
        bus, launcher, "org.freedesktop.DBus.Properties", "PropertiesChanged", launcherPath,
        "org.a11y.Status", G_DBUS_SIGNAL_FLAGS_NONE, signalled, this, nullptr);
    ownerWatch = g_dbus_connection_signal_subscribe(
        bus, "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged",
        "/org/freedesktop/DBus", launcher, G_DBUS_SIGNAL_FLAGS_NONE, signalled, this, nullptr);
    g_main_context_pop_thread_default(context);
    watch = std::make_unique<GlibContextWatch>(io, context);
    read();
}

void AccessibilitySwitch::State::read() {
    std::optional<bool> enabled;
    if (GVariant* value = dbus_call::property(bus, launcher, launcherPath, "org.a11y.Status",
                                              "IsEnabled", callTimeoutMs)) {
        if (g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN))
            enabled = g_variant_get_boolean(value) != FALSE;
        g_variant_unref(value);
    }
    std::string nowAddress;
    if (enabled == true) {
        if (GVariant* reply = dbus_call::call(bus, launcher, launcherPath, launcher, "GetAddress",
                                              nullptr, G_VARIANT_TYPE("(s)"), callTimeoutMs)) {
            const gchar* text = nullptr;
            g_variant_get(reply, "(&s)", &text);
            if (text != nullptr)
                nowAddress = text;
            g_variant_unref(reply);
        }
    }
    const bool nowUsable = !nowAddress.empty();
    publish(nowUsable, std::move(nowAddress));
}

void AccessibilitySwitch::State::publish(bool nowUsable, std::string nowAddress) {
    if (nowUsable == usable.load() && nowAddress == address)
        return;
    address = std::move(nowAddress);
    usable = nowUsable;
    std::function<void()> report;
    {
        std::lock_guard lock(mutex);
        report = changed;
    }
    if (report)
        report();
}

AccessibilitySwitch::AccessibilitySwitch(Queue& queue, asio::io_context& io)
    : state_(std::make_shared<State>(queue, io)) {
    queue.post([weak = std::weak_ptr<State>(state_)] {
        if (auto state = weak.lock())
            state->start();
    });
}

AccessibilitySwitch::~AccessibilitySwitch() = default;

bool AccessibilitySwitch::usable() const {
    return state_->usable.load();
}

void AccessibilitySwitch::onChange(std::function<void()> changed) {
    std::lock_guard lock(state_->mutex);
    state_->changed = std::move(changed);
}

void AccessibilitySwitch::enable() {
    state_->queue.post([weak = std::weak_ptr<State>(state_)] {
        auto state = weak.lock();
        if (!state)
            return;
        GVariant* reply = dbus_call::call(
            state->bus, launcher, launcherPath, "org.freedesktop.DBus.Properties", "Set",
            g_variant_new("(ssv)", "org.a11y.Status", "IsEnabled", g_variant_new_boolean(TRUE)),
            nullptr, callTimeoutMs);
        if (reply != nullptr)
            g_variant_unref(reply);
        // Whether or not the launcher says so by a signal.
        state->read();
    });
}

std::string AccessibilitySwitch::address() const {
    return state_->address;
}

}  // namespace platform::linux_backend
