#include "pro_tools_model.hpp"

#include <memory>
#include <utility>
#include <vector>

namespace testing_support {
namespace {

constexpr const char* checkMark = "\xe2\x9c\x93";  // U+2713

ModelElementPtr menuEntry(const std::string& title) {
    return element(title)->role("AXMenuItem")->title(title);
}

ModelElementPtr menuBarItem(const std::string& title, std::vector<ModelElementPtr> entries) {
    return element(title)
        ->role("AXMenuBarItem")
        ->title(title)
        ->add(element(title + " menu")->role("AXMenu")->add(std::move(entries)));
}

}  // namespace

std::string ProToolsModel::markedMode() const {
    for (const auto& [key, entry] : modes) {
        if (!entry->text("AXMenuItemMarkChar").empty())
            return key;
    }
    return {};
}

ProToolsModel addProTools(ModelAccessibility& model, std::int32_t processIdentifier,
                          std::string bundleIdentifier) {
    ProToolsModel pt;
    pt.processIdentifier = processIdentifier;
    pt.application = model.addApplication(std::move(bundleIdentifier), processIdentifier);

    const std::vector<std::pair<std::string, std::string>> modeTitles = {{"bars", "Bars|Beats"},
                                                                         {"minsecs", "Min:Secs"},
                                                                         {"timecode", "Timecode"},
                                                                         {"feet", "Feet+Frames"},
                                                                         {"samples", "Samples"}};
    auto submenu = element("Main Counter menu")->role("AXMenu");
    std::vector<std::weak_ptr<ModelElement>> all;
    for (const auto& [key, title] : modeTitles) {
        auto entry = menuEntry(title);
        pt.modes[key] = entry;
        all.push_back(entry);
        submenu->add(entry);
    }
    for (auto& [key, entry] : pt.modes) {
        entry->onPress = [all](ModelElement& pressed) {
            for (const auto& weak : all) {
                if (auto other = weak.lock())
                    other->mark("");
            }
            pressed.mark(checkMark);
        };
    }
    pt.modes["bars"]->mark(checkMark);
    pt.mainCounter = menuEntry("Main Counter")->add(submenu);

    pt.loopRecord = menuEntry("Loop Record");
    pt.loopRecord->onPress = [](ModelElement& self) {
        self.mark(self.text("AXMenuItemMarkChar").empty() ? checkMark : "");
    };

    pt.menuBar =
        element("menu bar")
            ->role("AXMenuBar")
            ->add({menuBarItem("Pro Tools", {menuEntry("About Pro Tools")}),
                   menuBarItem("File", {menuEntry("New Session..."), menuEntry("Open Session...")}),
                   menuBarItem("View", {menuEntry("Rulers"), pt.mainCounter}),
                   menuBarItem("Options", {pt.loopRecord, menuEntry("QuickPunch")})});
    pt.application->set("AXMenuBar", pt.menuBar);

    pt.preRoll =
        element("pre-roll field")->role("AXTextField")->settable()->set("AXValue", "0:00.000");
    pt.postRoll =
        element("post-roll field")->role("AXTextField")->settable()->set("AXValue", "0:00.000");
    pt.editWindow =
        element("Edit window")
            ->role("AXWindow")
            ->title("Edit: Session")
            ->add(
                element("transport")
                    ->role("AXGroup")
                    ->add({element("Pre-Roll")->role("AXStaticText")->title("Pre-Roll"), pt.preRoll,
                           element("Post-Roll")->role("AXStaticText")->title("Post-Roll"),
                           pt.postRoll}));
    pt.application->set("AXWindows", std::vector<ModelElementPtr>{pt.editWindow});
    return pt;
}

}  // namespace testing_support
