#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "model_accessibility.hpp"

namespace testing_support {

// A Pro Tools as the automation expects to find it, built into a model: a menu bar whose View
// menu holds the Main Counter submenu (pressing a mode moves the mark to it, "Bars|Beats" marked
// at first) and whose Options menu holds Loop Record (pressing it flips its mark), and an edit
// window with Pre-Roll and Post-Roll labels, each followed by its settable text field.
struct ProToolsModel {
    std::int32_t processIdentifier = 0;
    ModelElementPtr application;
    ModelElementPtr menuBar;
    ModelElementPtr mainCounter;                   // the "Main Counter" menu entry
    std::map<std::string, ModelElementPtr> modes;  // submenu entries by mode key
    ModelElementPtr loopRecord;
    ModelElementPtr editWindow;
    ModelElementPtr preRoll;   // text field
    ModelElementPtr postRoll;  // text field

    // The key of the marked mode, or the empty text.
    std::string markedMode() const;
};

ProToolsModel addProTools(ModelAccessibility& model, std::int32_t processIdentifier = 4242,
                          std::string bundleIdentifier = "com.avid.ProTools");

}  // namespace testing_support
