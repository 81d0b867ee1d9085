#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/accessibility.hpp"

// Typed reads of element attributes. A read that fails, times out or gives a value of another
// kind counts as absent.
namespace protools {

// The text value, or the empty text.
std::string readText(platform::Accessibility& ax, const platform::AxElement& element,
                     std::string_view attribute);
// The element value, or an empty handle.
platform::AxElement readElement(platform::Accessibility& ax, const platform::AxElement& element,
                                std::string_view attribute);
// The list of elements, or the empty list.
std::vector<platform::AxElement> readElements(platform::Accessibility& ax,
                                              const platform::AxElement& element,
                                              std::string_view attribute);

namespace ProToolsMenu {

// The element's "AXChildren", or the empty list.
std::vector<platform::AxElement> children(platform::Accessibility& ax,
                                          const platform::AxElement& element);

}  // namespace ProToolsMenu
}  // namespace protools
