#include "protools/element_helpers.hpp"

#include <utility>
#include <variant>

#include "protools/ax_names.hpp"

namespace protools {
namespace {

template <class T>
T read(platform::Accessibility& ax, const platform::AxElement& element,
       std::string_view attribute) {
    if (!element)
        return T{};
    auto value = ax.attributeValue(element, attribute);
    if (auto* wanted = std::get_if<T>(&value))
        return std::move(*wanted);
    return T{};
}

}  // namespace

std::string readText(platform::Accessibility& ax, const platform::AxElement& element,
                     std::string_view attribute) {
    return read<std::string>(ax, element, attribute);
}

platform::AxElement readElement(platform::Accessibility& ax, const platform::AxElement& element,
                                std::string_view attribute) {
    return read<platform::AxElement>(ax, element, attribute);
}

std::vector<platform::AxElement> readElements(platform::Accessibility& ax,
                                              const platform::AxElement& element,
                                              std::string_view attribute) {
    auto elements = read<std::vector<platform::AxElement>>(ax, element, attribute);
    // A list holding empty handles is malformed; drop them so nobody has to check.
    std::erase_if(elements, [](const platform::AxElement& e) { return !e; });
    return elements;
}

namespace ProToolsMenu {

std::vector<platform::AxElement> children(platform::Accessibility& ax,
                                          const platform::AxElement& element) {
    return readElements(ax, element, attribute::children);
}

}  // namespace ProToolsMenu
}  // namespace protools
