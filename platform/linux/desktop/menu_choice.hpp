#pragma once

#include <glib.h>

#include <memory>

#include "platform/queue.hpp"
#include "platform/status_item.hpp"

namespace platform::linux_backend {

// A menu line's action as the user data of the toolkit's "chosen" signal. It runs later, on the
// main queue, so that a rebuild the action causes never replaces the menu inside its signal, and
// only while the item that made the menu lives.
struct MenuChoice {
    std::weak_ptr<const void> item;          // the item, while it lives
    Queue* mainQueue;                        // outlives every item
    const StatusBar::ActionHandler* chosen;  // the item's handler, valid while it lives
    MenuAction action;

    void choose() const {
        if (item.expired())
            return;
        mainQueue->post([item = item, chosen = chosen, action = action] {
            if (const auto alive = item.lock())
                (*chosen)(action);
        });
    }

    // The destroy notifier for g_signal_connect_data.
    static void free(gpointer data, GClosure*) { delete static_cast<MenuChoice*>(data); }
};

}  // namespace platform::linux_backend
