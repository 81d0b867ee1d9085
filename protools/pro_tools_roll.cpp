#include "protools/pro_tools_roll.hpp"

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <vector>

#include "protools/ax_names.hpp"
#include "protools/element_helpers.hpp"
#include "protools/fail_reasons.hpp"
#include "protools/key_codes.hpp"
#include "protools/pro_tools_counter.hpp"
#include "protools/reach_pro_tools.hpp"
#include "protools/title.hpp"

namespace protools::ProToolsRoll {
namespace {

using namespace std::chrono_literals;

constexpr int fieldDepthLimit = 13;
constexpr int textFieldDepthLimit = 3;
// Pro Tools needs a moment to redraw its fields after a counter switch, and to take focus.
constexpr auto afterCounterSwitch = 250ms;
constexpr auto afterFocus = 120ms;
constexpr auto beforeCounterRestore = 150ms;
// Far above any roll, and small enough that the milliseconds fit in 64 bits.
constexpr double largestAmount = 1e12;

bool hasRole(platform::Accessibility& ax, const platform::AxElement& element,
             std::string_view wanted) {
    return readText(ax, element, attribute::role) == wanted;
}

bool valueSettable(platform::Accessibility& ax, const platform::AxElement& element) {
    const auto answer = ax.isAttributeSettable(element, attribute::value);
    return answer.succeeded && answer.settable;
}

// Whether the field itself has the keyboard focus: a key typed now lands in it, not in a
// dialog of Pro Tools (where Return presses the default button) nor in another program.
bool focused(platform::Accessibility& ax, const platform::AxElement& field) {
    return ax.attributeValue(field, attribute::focused) == platform::AxValue(true);
}

// Focuses and presses the field, then types the digits of `text` and Return into Pro Tools,
// each key only while the field has the focus. Stops at the first key that would go elsewhere,
// with "field".
platform::Result<void> typeIn(platform::Accessibility& ax, platform::Sleeper& sleeper,
                              std::int32_t processIdentifier, const platform::AxElement& field,
                              std::string_view text) {
    // Neither result matters: the focus is read back before every key.
    static_cast<void>(ax.setAttributeValue(field, attribute::focused, true));
    static_cast<void>(ax.performAction(field, action::press));
    sleeper.sleep(afterFocus);

    const auto source = ax.createEventSource();
    const auto tap = [&](std::uint16_t key) {
        if (!focused(ax, field))
            return false;
        for (const bool down : {true, false}) {
            // An event that cannot be made is skipped; the others still go.
            if (auto event = ax.createKeyboardEvent(source, key, down))
                ax.postToProcess(processIdentifier, event);
        }
        return true;
    };
    for (const char c : text) {
        if (auto key = keyCodes::digit(c); key && !tap(*key))
            return reasons::fail(reasons::field);
    }
    if (!tap(keyCodes::returnKey))
        return reasons::fail(reasons::field);
    return {};
}

}  // namespace

std::string names(platform::Accessibility& ax, const platform::AxElement& element) {
    std::string joined;
    bool first = true;
    for (const auto name :
         {attribute::title, attribute::description, attribute::help, attribute::identifier}) {
        auto value = ax.attributeValue(element, name);
        const auto* text = std::get_if<std::string>(&value);
        if (text == nullptr)
            continue;
        if (!first)
            joined += ' ';
        joined += *text;
        first = false;
    }
    return normalisedTitle(joined);
}

platform::AxElement textField(platform::Accessibility& ax, const platform::AxElement& element,
                              int depth) {
    if (depth >= textFieldDepthLimit)
        return {};
    for (const auto& child : ProToolsMenu::children(ax, element)) {
        if (hasRole(ax, child, role::textField))
            return child;
        if (auto below = textField(ax, child, depth + 1))
            return below;
    }
    return {};
}

platform::AxElement field(platform::Accessibility& ax, std::string_view name,
                          const platform::AxElement& element, int depth) {
    if (depth > fieldDepthLimit)
        return {};
    const auto children = ProToolsMenu::children(ax, element);
    // The whole level is searched for the name before the search goes down.
    for (std::size_t i = 0; i < children.size(); ++i) {
        const auto& child = children[i];
        if (names(ax, child).find(name) == std::string::npos)
            continue;
        const auto childRole = readText(ax, child, attribute::role);
        if (childRole == role::textField)
            return child;
        if (childRole == role::staticText && valueSettable(ax, child))
            return child;
        // A label: the field usually follows it, or sits inside it.
        if (i + 1 < children.size() && hasRole(ax, children[i + 1], role::textField))
            return children[i + 1];
        if (auto inside = textField(ax, child, 0))
            return inside;
    }
    for (const auto& child : children) {
        if (auto below = field(ax, name, child, depth + 1))
            return below;
    }
    return {};
}

std::string minsecs(double seconds) {
    if (!(seconds >= 0))
        seconds = 0;
    seconds = std::min(seconds, largestAmount);
    // Halves away from zero.
    const std::int64_t milliseconds = std::llround(seconds * 1000);
    const std::int64_t minutes = milliseconds / 60000;
    const std::int64_t rest = milliseconds % 60000;
    char text[48];
    std::snprintf(text, sizeof text, "%" PRId64 ":%02" PRId64 ".%03" PRId64, minutes, rest / 1000,
                  rest % 1000);
    return text;
}

platform::Result<void> set(platform::Accessibility& ax, platform::Sleeper& sleeper,
                           std::string_view name, double seconds) {
    auto proTools = reachProTools(ax, TrustCheck::prompting);
    if (!proTools)
        return proTools.fail();
    const auto& app = proTools.value();

    platform::AxElement entry;
    for (const auto& window : readElements(ax, app.element, attribute::windows)) {
        if ((entry = field(ax, name, window, 0)))
            break;
    }
    if (!entry)
        return reasons::fail(reasons::field);

    // The roll fields show the counter's format, so they take minutes and seconds only while
    // the counter shows them. An unreadable mode cannot be restored, so it is left as it is.
    std::optional<std::string> previous;
    if (auto mode = ProToolsCounter::current(ax))
        previous = mode.value();
    const bool switchCounter = previous != "minsecs";
    if (switchCounter) {
        static_cast<void>(ProToolsCounter::set(ax, "minsecs"));
        sleeper.sleep(afterCounterSwitch);
    }

    const auto text = minsecs(seconds);
    const bool written =
        valueSettable(ax, entry) && ax.setAttributeValue(entry, attribute::value, text);
    platform::Result<void> entered;
    if (!written)
        entered = typeIn(ax, sleeper, app.processIdentifier, entry, text);

    if (switchCounter && previous) {
        sleeper.sleep(beforeCounterRestore);
        static_cast<void>(ProToolsCounter::set(ax, *previous));
    }
    return entered;
}

}  // namespace protools::ProToolsRoll
