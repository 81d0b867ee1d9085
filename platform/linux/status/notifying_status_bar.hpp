#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/status/notifier.hpp"
#include "platform/status_item.hpp"

namespace platform::linux_backend {

// What of the menu a user must hear of when no panel or tray shows it.
struct NoticeState {
    std::optional<std::string> ipadName;  // present while a tablet is connected
    std::optional<std::string> network;   // the network problem, if any
    std::optional<std::string> midi;      // what keeps MIDI from working, if anything

    bool operator==(const NoticeState&) const = default;
};

// Read from the menu's lines ("iPad connected: …", "Network: …", "MIDI: …").
NoticeState noticeState(const std::vector<MenuLine>& lines);

// The notice for a change from `before` to `after`, nothing when nothing a user must know of
// changed: the first change as its summary, the others in its body.
std::optional<Notice> changeNotice(const NoticeState& before, const NoticeState& after);

// How the desktop named `currentDesktop` (as in XDG_CURRENT_DESKTOP) gets the panel item: on
// GNOME, the AppIndicator extension and the package that has it.
std::string panelItemAdvice(const std::string& currentDesktop);

// The first notice: that the agent runs, the menu's status and problem lines, and how this
// desktop (named as in
// XDG_CURRENT_DESKTOP) gets the panel item.
Notice startNotice(const std::vector<MenuLine>& lines, const std::string& currentDesktop);

// Another status bar's item (the terminal's menu or the log's lines) with desktop notifications
// besides: one when the item first shows, then one for each change a user must know of, each
// replacing the one before.
class NotifyingStatusBar final : public StatusBar {
  public:
    // `notifier` outlives the bar, and is kept across bars so that each notice replaces the last.
    NotifyingStatusBar(std::unique_ptr<StatusBar> inner, Notifier& notifier,
                       std::string currentDesktop);
    ~NotifyingStatusBar() override;

    std::unique_ptr<StatusItem> statusItem(ActionHandler chosen) override;

  private:
    class Item;
    std::unique_ptr<StatusBar> inner_;
    Notifier& notifier_;
    std::string currentDesktop_;
};

}  // namespace platform::linux_backend
