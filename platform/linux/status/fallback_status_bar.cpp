#include "platform/linux/status/fallback_status_bar.hpp"

#include <utility>

namespace platform::linux_backend {

class FallbackStatusBar::Item final : public StatusItem {
  public:
    Item(FallbackStatusBar& bar, ActionHandler chosen)
        : bar_(bar), chosen_(std::move(chosen)), alive_(std::make_shared<Item*>(this)) {}

    void start() {
        std::weak_ptr<Item*> weak = alive_;
        bar_.panel_->watchHost([weak](bool hosted) {
            if (const auto item = weak.lock())
                (*item)->hostChanged(hosted);
        });
        panel_ = bar_.panel_->statusItem(chosen_);
        startGrace();
    }

    bool hasButton() const override { return true; }

    void setTitle(const std::string& title) override {
        title_ = title;
        panel_->setTitle(title);
        if (standIn_)
            standIn_->setTitle(title);
    }

    void setToolTip(const std::string& toolTip) override {
        toolTip_ = toolTip;
        panel_->setToolTip(toolTip);
        if (standIn_)
            standIn_->setToolTip(toolTip);
    }

    void setMenu(std::vector<MenuLine> lines) override {
        lines_ = lines;
        if (standIn_)
            standIn_->setMenu(lines);
        panel_->setMenu(std::move(lines));
    }

  private:
    void startGrace() {
        facts_.graceOver = false;
        const unsigned generation = ++graceGeneration_;
        std::weak_ptr<Item*> weak = alive_;
        bar_.mainQueue_.postAfter(bar_.grace_, [weak, generation] {
            const auto item = weak.lock();
            if (!item || (*item)->graceGeneration_ != generation)
                return;
            (*item)->facts_.graceOver = true;
            (*item)->choose();
        });
    }

    void hostChanged(bool hosted) {
        const bool lost = facts_.panelHost && !hosted;
        facts_.panelHost = hosted;
        if (lost)
            startGrace();
        choose();
    }

    void choose() {
        StatusPlaceFacts facts = facts_;
        if (!facts.panelHost && facts.graceOver) {
            facts.tray = bar_.places_->trayPresent();
            facts.terminal = bar_.places_->terminalPresent();
        }
        StatusPlace place = chooseStatusPlace(facts);
        if (place == place_)
            return;
        // The old stand-in goes first: a terminal or tray is given back before another is taken.
        standIn_.reset();
        standInBar_.reset();
        while (place != StatusPlace::panel) {
            standInBar_ = bar_.places_->open(place);
            if (standInBar_)
                break;
            // Not to be had after all: the next place down.
            (place == StatusPlace::tray ? facts.tray : facts.terminal) = false;
            place = chooseStatusPlace(facts);
        }
        const StatusPlace was = std::exchange(place_, place);
        if (place == StatusPlace::panel) {
            if (was != StatusPlace::panel)
                bar_.log_.line("A panel shows the status item now; it has left " + describe(was));
            return;
        }
        bar_.log_.line("No panel has shown the status item; it shows in " + describe(place) +
                       " instead");
        standIn_ = standInBar_->statusItem(chosen_);
        standIn_->setTitle(title_);
        standIn_->setToolTip(toolTip_);
        standIn_->setMenu(lines_);
    }

    FallbackStatusBar& bar_;
    ActionHandler chosen_;
    std::unique_ptr<StatusItem> panel_;
    StatusPlaceFacts facts_;
    StatusPlace place_ = StatusPlace::panel;
    unsigned graceGeneration_ = 0;
    std::string title_;
    std::string toolTip_;
    std::vector<MenuLine> lines_;
    // The bar outlives the item it made.
    std::unique_ptr<StatusBar> standInBar_;
    std::unique_ptr<StatusItem> standIn_;
    // Tasks on the main queue find the item through this only while it lives.
    std::shared_ptr<Item*> alive_;
};

FallbackStatusBar::FallbackStatusBar(std::unique_ptr<HostedStatusBar> panel,
                                     std::unique_ptr<StatusPlaces> places, Queue& mainQueue,
                                     Log& log, Duration grace)
    : panel_(std::move(panel)),
      places_(std::move(places)),
      mainQueue_(mainQueue),
      log_(log),
      grace_(grace) {}

FallbackStatusBar::~FallbackStatusBar() = default;

std::unique_ptr<StatusItem> FallbackStatusBar::statusItem(ActionHandler chosen) {
    auto item = std::make_unique<Item>(*this, std::move(chosen));
    item->start();
    return item;
}

}  // namespace platform::linux_backend
