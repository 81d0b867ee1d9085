#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform {

// What choosing a menu line does.
enum class MenuAction { none, openAccessibility, terminate };

// One line of the status menu, as the platform draws it.
struct MenuLine {
    bool separator = false;
    std::string text;
    bool bold = false;
    bool enabled = false;
    MenuAction action = MenuAction::none;
    std::string keyEquivalent;

    bool operator==(const MenuLine&) const = default;
};

// The one item in the menu bar (or its stand-in). Main thread only.
class StatusItem {
  public:
    StatusItem() = default;
    StatusItem(const StatusItem&) = delete;
    StatusItem& operator=(const StatusItem&) = delete;
    virtual ~StatusItem() = default;

    // False when the item has no button to carry a title and tooltip.
    virtual bool hasButton() const = 0;
    virtual void setTitle(const std::string& title) = 0;
    virtual void setToolTip(const std::string& toolTip) = 0;
    // Replaces the whole menu.
    virtual void setMenu(std::vector<MenuLine> lines) = 0;
};

// Makes the status item; choosing a line calls back with its action on the main thread.
class StatusBar {
  public:
    StatusBar() = default;
    StatusBar(const StatusBar&) = delete;
    StatusBar& operator=(const StatusBar&) = delete;
    virtual ~StatusBar() = default;

    using ActionHandler = std::function<void(MenuAction)>;

    [[nodiscard]] virtual std::unique_ptr<StatusItem> statusItem(ActionHandler chosen) = 0;
};

}  // namespace platform
