#include "platform/linux/files/plist_defaults.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <limits>
#include <system_error>

#include "platform/property_list.hpp"

namespace platform::linux_backend {
namespace {

std::int64_t integerOf(const PropertyList& value) {
    if (const auto* integer = value.integer())
        return *integer;
    if (const auto* flag = value.boolean())
        return *flag ? 1 : 0;
    if (const auto* real = value.real()) {
        if (std::isnan(*real))
            return 0;
        // Clamped first: converting an out-of-range double is undefined.
        constexpr double top = 9223372036854774784.0;  // largest double below 2^63
        return static_cast<std::int64_t>(std::clamp(*real, -top, top));
    }
    if (const auto* text = value.string()) {
        std::string_view view(*text);
        while (!view.empty() && (view.front() == ' ' || view.front() == '\t'))
            view.remove_prefix(1);
        if (!view.empty() && view.front() == '+')
            view.remove_prefix(1);
        std::int64_t number = 0;
        const auto [end, error] = std::from_chars(view.data(), view.data() + view.size(), number);
        return error == std::errc{} ? number : 0;
    }
    return 0;
}

}  // namespace

PlistDefaults::PlistDefaults(std::string path) : path_(std::move(path)) {}

std::int64_t PlistDefaults::integerForKey(std::string_view key) {
    std::lock_guard lock(mutex_);
    const auto stored = readPropertyList(path_);
    if (!stored)
        return 0;
    const PropertyList* value = stored.value().find(key);
    return value != nullptr ? integerOf(*value) : 0;
}

void PlistDefaults::setInteger(std::int64_t value, std::string_view key) {
    std::lock_guard lock(mutex_);
    PropertyList all;
    auto stored = readPropertyList(path_);
    if (stored) {
        all = std::move(stored).value();
        // A file of ours holds a dictionary; anything else has nothing worth keeping.
        if (all.dictionary() == nullptr)
            all = PropertyList();
    } else if (stored.fail().reason == "unreadable") {
        return;
    }
    all.set(std::string(key), PropertyList(value));
    std::error_code ignored;
    std::filesystem::create_directories(std::filesystem::path(path_).parent_path(), ignored);
    // A failed write keeps the old file; the next launch stores the value again.
    [[maybe_unused]] const auto written = writePropertyList(path_, all);
}

std::optional<std::string> defaultsPath(const std::string& configFolder) {
    if (configFolder.empty())
        return std::nullopt;
    return configFolder + "/velmora/defaults.plist";
}

}  // namespace platform::linux_backend
