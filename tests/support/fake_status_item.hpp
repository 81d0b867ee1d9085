#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/status_item.hpp"

namespace testing_support {

// Records what the status item was last given, and how many menus it received.
class FakeStatusItem : public platform::StatusItem {
  public:
    explicit FakeStatusItem(bool withButton = true) : withButton_(withButton) {}

    bool hasButton() const override { return withButton_; }
    void setTitle(const std::string& text) override { title = text; }
    void setToolTip(const std::string& text) override { toolTip = text; }
    void setMenu(std::vector<platform::MenuLine> lines) override {
        menu = std::move(lines);
        ++menusSet;
    }

    std::optional<std::string> title;
    std::optional<std::string> toolTip;
    std::vector<platform::MenuLine> menu;
    int menusSet = 0;

  private:
    bool withButton_;
};

}  // namespace testing_support
