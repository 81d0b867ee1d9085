#include "platform/binary_property_list.hpp"

#include <plist/plist.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <string>

namespace platform {
namespace {

const Fail malformed{"malformed"};

// libplist counts dates in seconds from 2001-01-01, Apple's reference date.
constexpr std::chrono::sys_seconds appleEpoch =
    std::chrono::sys_days{std::chrono::year{2001} / 1 / 1};

struct PlistFree {
    void operator()(plist_t node) const { plist_free(node); }
};
using OwnedPlist = std::unique_ptr<void, PlistFree>;

Result<PropertyList> valueOf(plist_t node, int depth, int maximumDepth);

Result<PropertyList> dictionaryOf(plist_t node, int depth, int maximumDepth) {
    PropertyList dictionary{PropertyList::Dictionary{}};
    plist_dict_iter iterator = nullptr;
    plist_dict_new_iter(node, &iterator);
    if (iterator == nullptr)
        return malformed;
    const std::unique_ptr<void, decltype(&std::free)> ownedIterator(iterator, &std::free);
    for (;;) {
        char* key = nullptr;
        plist_t item = nullptr;
        plist_dict_next_item(node, iterator, &key, &item);
        const std::unique_ptr<char, decltype(&std::free)> ownedKey(key, &std::free);
        if (item == nullptr)
            return dictionary;
        auto value = valueOf(item, depth + 1, maximumDepth);
        if (!value)
            return value;
        if (key == nullptr)
            return malformed;
        dictionary.set(key, std::move(value).value());
    }
}

Result<PropertyList> arrayOf(plist_t node, int depth, int maximumDepth) {
    PropertyList::Array items;
    const std::uint32_t size = plist_array_get_size(node);
    items.reserve(size);
    for (std::uint32_t i = 0; i < size; ++i) {
        auto value = valueOf(plist_array_get_item(node, i), depth + 1, maximumDepth);
        if (!value)
            return value;
        items.push_back(std::move(value).value());
    }
    return PropertyList{std::move(items)};
}

// Text as XML can hold it: NUL has no place in a document.
Result<PropertyList> textOf(const char* text, std::uint64_t length) {
    if (text == nullptr && length != 0)
        return malformed;
    const std::string_view view(text == nullptr ? "" : text, length);
    if (view.find('\0') != std::string_view::npos)
        return malformed;
    return PropertyList{std::string(view)};
}

Result<PropertyList> valueOf(plist_t node, int depth, int maximumDepth) {
    if (node == nullptr || depth > maximumDepth)
        return malformed;
    switch (plist_get_node_type(node)) {
        case PLIST_DICT:
            return dictionaryOf(node, depth, maximumDepth);
        case PLIST_ARRAY:
            return arrayOf(node, depth, maximumDepth);
        case PLIST_STRING: {
            std::uint64_t length = 0;
            const char* text = plist_get_string_ptr(node, &length);
            return textOf(text, length);
        }
        case PLIST_BOOLEAN: {
            std::uint8_t flag = 0;
            plist_get_bool_val(node, &flag);
            return PropertyList{flag != 0};
        }
        case PLIST_UINT: {
            // Binary integers are signed 64-bit values; libplist hands over their bits.
            std::uint64_t bits = 0;
            plist_get_uint_val(node, &bits);
            return PropertyList{static_cast<std::int64_t>(bits)};
        }
        case PLIST_REAL: {
            double number = 0;
            plist_get_real_val(node, &number);
            return PropertyList{number};
        }
        case PLIST_DATE: {
            std::int32_t seconds = 0;
            std::int32_t microseconds = 0;
            plist_get_date_val(node, &seconds, &microseconds);
            // Our dates are whole seconds; a fraction is dropped towards the past.
            const auto whole = microseconds < 0 ? seconds - 1 : seconds;
            return PropertyList{appleEpoch + std::chrono::seconds{whole}};
        }
        case PLIST_DATA: {
            std::uint64_t length = 0;
            const char* bytes = plist_get_data_ptr(node, &length);
            if (bytes == nullptr && length != 0)
                return malformed;
            const auto* first = reinterpret_cast<const std::uint8_t*>(bytes);
            return PropertyList{PropertyList::Data(first, first + length)};
        }
        default:
            return malformed;
    }
}

}  // namespace

bool isBinaryPropertyList(std::string_view bytes) {
    return bytes.substr(0, 8) == "bplist00";
}

Result<PropertyList> parseBinaryPropertyList(std::string_view bytes, int maximumDepth) {
    if (!isBinaryPropertyList(bytes) || bytes.size() > std::numeric_limits<std::uint32_t>::max())
        return malformed;
    plist_t root = nullptr;
    plist_from_bin(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &root);
    const OwnedPlist owned(root);
    if (root == nullptr)
        return malformed;
    return valueOf(root, 0, maximumDepth);
}

}  // namespace platform
