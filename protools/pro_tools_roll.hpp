#pragma once

#include <string>
#include <string_view>

#include "platform/accessibility.hpp"
#include "platform/result.hpp"
#include "platform/sleeper.hpp"

// Pre-roll and post-roll entry: finds the roll field in Pro Tools' windows and enters an amount
// as minutes:seconds.milliseconds, with the main counter in minutes and seconds meanwhile.
namespace protools::ProToolsRoll {

// Enters `seconds` into the entry field of `name` (normalised, e.g. "preroll"). Fails with
// "accessibility" (after prompting), "protools" or "field"; once a field is found it succeeds,
// whatever Pro Tools makes of the entry, except that an amount typed key by key stops, with
// "field", at the first key for which the field does not have the focus.
platform::Result<void> set(platform::Accessibility& ax, platform::Sleeper& sleeper,
                           std::string_view name, double seconds);

// "%d:%02d.%03d" of minutes, seconds and milliseconds: 2.5 gives "0:02.500". Amounts below zero
// or not a number give "0:00.000"; huge ones are capped far above any roll.
std::string minsecs(double seconds);

// The entry field for `name` below `element`, searched level by level down to depth 13; an
// empty handle when there is none.
platform::AxElement field(platform::Accessibility& ax, std::string_view name,
                          const platform::AxElement& element, int depth);

// The first "AXTextField" up to three levels below `element`, depth first; or an empty handle.
platform::AxElement textField(platform::Accessibility& ax, const platform::AxElement& element,
                              int depth);

// The letters of the element's title, description, help and identifier run together,
// lowercased, so a name is found across the seam of two of them.
std::string names(platform::Accessibility& ax, const platform::AxElement& element);

}  // namespace protools::ProToolsRoll
