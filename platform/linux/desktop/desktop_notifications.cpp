#include "platform/linux/desktop/desktop_notifications.hpp"

#include <gio/gio.h>

#include <optional>
#include <utility>

namespace platform::linux_backend {
namespace {

constexpr const char* serverName = "org.freedesktop.Notifications";
constexpr const char* serverPath = "/org/freedesktop/Notifications";
constexpr const char* appName = "Velmora by Brisvane";
// A call the server has not answered by then counts as failed; the next notice tries again.
constexpr int callTimeoutMs = 10000;

}  // namespace

struct DesktopNotifications::State {
    GDBusConnection* bus = nullptr;
    std::string iconPath;
    Log* log = nullptr;
    std::optional<bool> markup;  // whether the server reads markup in the body, once asked
    guint32 shownId = 0;         // the notification the next one replaces
    bool calling = false;
    std::optional<Notice> waiting;
    bool failing = false;  // said in the log already

    // Main thread: the next call, when none is on the bus.
    static void next(const std::shared_ptr<State>& state) {
        if (state->calling || !state->waiting)
            return;
        state->calling = true;
        auto* weak = new std::weak_ptr<State>(state);
        if (!state->markup) {
            g_dbus_connection_call(state->bus, serverName, serverPath, serverName,
                                   "GetCapabilities", nullptr, G_VARIANT_TYPE("(as)"),
                                   G_DBUS_CALL_FLAGS_NONE, callTimeoutMs, nullptr,
                                   &State::capabilitiesRead, weak);
            return;
        }
        Notice notice = std::move(*state->waiting);
        state->waiting.reset();
        const std::string body = *state->markup ? bodyMarkup(notice.body) : notice.body;
        GVariantBuilder hints;
        g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
        // Lets the server group the notices under the launcher's name and icon.
        g_variant_builder_add(&hints, "{sv}", "desktop-entry",
                              g_variant_new_string(VELMORA_STATUS_ITEM_ID));
        g_dbus_connection_call(
            state->bus, serverName, serverPath, serverName, "Notify",
            g_variant_new("(susssasa{sv}i)", appName, state->shownId, state->iconPath.c_str(),
                          notice.summary.c_str(), body.c_str(), nullptr, &hints, -1),
            G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, callTimeoutMs, nullptr, &State::notified,
            weak);
    }

    static std::shared_ptr<State> finish(gpointer data) {
        auto* weak = static_cast<std::weak_ptr<State>*>(data);
        auto state = weak->lock();
        delete weak;
        if (state)
            state->calling = false;
        return state;
    }

    void failed(GError* error) {
        if (!failing)
            log->line(std::string("Desktop notifications: ") + error->message);
        failing = true;
        g_error_free(error);
    }

    // The call's reply or error and its state; nothing, with both released, once the notifier
    // has gone.
    static std::shared_ptr<State> finishCall(GObject* source, GAsyncResult* result, gpointer data,
                                             GVariant*& reply, GError*& error) {
        reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        auto state = finish(data);
        if (!state) {
            if (reply != nullptr)
                g_variant_unref(reply);
            if (error != nullptr)
                g_error_free(error);
        }
        return state;
    }

    static void capabilitiesRead(GObject* source, GAsyncResult* result, gpointer data) {
        GError* error = nullptr;
        GVariant* reply = nullptr;
        const auto state = finishCall(source, result, data, reply, error);
        if (!state)
            return;
        if (reply == nullptr) {
            // Nobody shows notifications: the notice is dropped, the next one asks again.
            state->failed(error);
            state->waiting.reset();
            return;
        }
        bool markup = false;
        GVariantIter* capabilities = nullptr;
        g_variant_get(reply, "(as)", &capabilities);
        const gchar* capability = nullptr;
        while (g_variant_iter_loop(capabilities, "&s", &capability))
            markup = markup || g_strcmp0(capability, "body-markup") == 0;
        g_variant_iter_free(capabilities);
        g_variant_unref(reply);
        state->markup = markup;
        next(state);
    }

    static void notified(GObject* source, GAsyncResult* result, gpointer data) {
        GError* error = nullptr;
        GVariant* reply = nullptr;
        const auto state = finishCall(source, result, data, reply, error);
        if (!state)
            return;
        if (reply == nullptr) {
            state->failed(error);
            // A server started later may read markup differently.
            state->markup.reset();
            state->shownId = 0;
        } else {
            g_variant_get(reply, "(u)", &state->shownId);
            g_variant_unref(reply);
            if (state->failing)
                state->log->line("Desktop notifications are shown again");
            state->failing = false;
        }
        next(state);
    }
};

DesktopNotifications::DesktopNotifications(GDBusConnection* bus, std::string iconPath, Log& log)
    : state_(std::make_shared<State>()) {
    state_->bus = G_DBUS_CONNECTION(g_object_ref(bus));
    state_->iconPath = std::move(iconPath);
    state_->log = &log;
}

DesktopNotifications::~DesktopNotifications() {
    // A call still on the bus finds the state gone and does nothing; the bus reference goes
    // with the last call's.
    g_object_unref(state_->bus);
}

void DesktopNotifications::show(Notice notice) {
    state_->waiting = std::move(notice);
    State::next(state_);
}

std::string bodyMarkup(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

}  // namespace platform::linux_backend
