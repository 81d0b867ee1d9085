#include "platform/linux/status/notifying_status_bar.hpp"

#include <string_view>
#include <utility>

#include "platform/printable.hpp"
#include "platform/text_limit.hpp"

namespace platform::linux_backend {
namespace {

// A notification shows a few lines; the tablet's name may be 64 KiB long.
constexpr std::size_t maxNameCharacters = 80;

constexpr std::string_view connectedPrefix = "iPad connected: ";
constexpr std::string_view networkPrefix = "Network: ";
constexpr std::string_view midiPrefix = "MIDI: ";

bool startsWith(const std::string& text, std::string_view prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

std::string shown(const std::string& text) {
    return shortened(printable(text), maxNameCharacters);
}

bool onDesktop(const std::string& currentDesktop, std::string_view name) {
    std::size_t start = 0;
    while (start <= currentDesktop.size()) {
        const auto end = currentDesktop.find(':', start);
        if (std::string_view(currentDesktop).substr(start, end - start) == name)
            return true;
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return false;
}

}  // namespace

std::string panelItemAdvice(const std::string& currentDesktop) {
    if (onDesktop(currentDesktop, "GNOME")) {
        return "For its panel item, install GNOME's AppIndicator extension "
               "(sudo apt-get install gnome-shell-extension-appindicator; Fedora: sudo dnf "
               "install gnome-shell-extension-appindicator), log in again and switch it on: "
               "gnome-extensions enable appindicatorsupport@rgcjonas.gmail.com";
    }
    if (onDesktop(currentDesktop, "KDE"))
        return "For its panel item, add the System Tray widget to a panel.";
    if (onDesktop(currentDesktop, "XFCE"))
        return "For its panel item, add the Status Tray plugin to a panel.";
    return "For its panel item, run a panel that shows status items (StatusNotifierItem) or a "
           "system tray.";
}

NoticeState noticeState(const std::vector<MenuLine>& lines) {
    NoticeState state;
    for (const MenuLine& line : lines) {
        if (line.separator || line.enabled)
            continue;
        if (startsWith(line.text, connectedPrefix))
            state.ipadName = line.text.substr(connectedPrefix.size());
        else if (startsWith(line.text, networkPrefix))
            state.network = line.text.substr(networkPrefix.size());
        else if (startsWith(line.text, midiPrefix))
            state.midi = line.text.substr(midiPrefix.size());
    }
    return state;
}

std::optional<Notice> changeNotice(const NoticeState& before, const NoticeState& after) {
    std::vector<std::string> changes;
    if (after.ipadName && after.ipadName != before.ipadName)
        changes.push_back(std::string(connectedPrefix) + shown(*after.ipadName));
    else if (!after.ipadName && before.ipadName)
        changes.push_back("iPad disconnected: " + shown(*before.ipadName));
    if (after.network && after.network != before.network)
        changes.push_back(std::string(networkPrefix) + shown(*after.network));
    else if (!after.network && before.network)
        changes.push_back("Network: working again");
    if (after.midi && after.midi != before.midi)
        changes.push_back(std::string(midiPrefix) + shown(*after.midi));
    else if (!after.midi && before.midi)
        changes.push_back("MIDI: working again");
    if (changes.empty())
        return std::nullopt;
    Notice notice{changes.front(), {}};
    for (std::size_t i = 1; i < changes.size(); ++i)
        notice.body += (i > 1 ? "\n" : "") + changes[i];
    return notice;
}

Notice startNotice(const std::vector<MenuLine>& lines, const std::string& currentDesktop) {
    Notice notice{"Velmora by Brisvane is running", {}};
    // The status line follows the header; the problems, if any, follow it.
    bool header = true;
    for (const MenuLine& line : lines) {
        if (line.separator)
            break;
        if (std::exchange(header, false))
            continue;
        notice.body += shown(line.text) + "\n";
    }
    notice.body += panelItemAdvice(currentDesktop) + " Until then it tells of its changes here.";
    return notice;
}

class NotifyingStatusBar::Item final : public StatusItem {
  public:
    Item(std::unique_ptr<StatusItem> inner, Notifier& notifier, const std::string& currentDesktop)
        : inner_(std::move(inner)), notifier_(notifier), currentDesktop_(currentDesktop) {}

    bool hasButton() const override { return inner_->hasButton(); }
    void setTitle(const std::string& title) override { inner_->setTitle(title); }
    void setToolTip(const std::string& toolTip) override { inner_->setToolTip(toolTip); }

    void setMenu(std::vector<MenuLine> lines) override {
        NoticeState now = noticeState(lines);
        if (!started_) {
            started_ = true;
            notifier_.show(startNotice(lines, currentDesktop_));
        } else if (auto notice = changeNotice(state_, now)) {
            notifier_.show(std::move(*notice));
        }
        state_ = std::move(now);
        inner_->setMenu(std::move(lines));
    }

  private:
    std::unique_ptr<StatusItem> inner_;
    Notifier& notifier_;
    const std::string& currentDesktop_;
    bool started_ = false;
    NoticeState state_;
};

NotifyingStatusBar::NotifyingStatusBar(std::unique_ptr<StatusBar> inner, Notifier& notifier,
                                       std::string currentDesktop)
    : inner_(std::move(inner)), notifier_(notifier), currentDesktop_(std::move(currentDesktop)) {}

NotifyingStatusBar::~NotifyingStatusBar() = default;

std::unique_ptr<StatusItem> NotifyingStatusBar::statusItem(ActionHandler chosen) {
    return std::make_unique<Item>(inner_->statusItem(std::move(chosen)), notifier_,
                                  currentDesktop_);
}

}  // namespace platform::linux_backend
