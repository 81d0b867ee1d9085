#include "platform/property_list.hpp"

#include <pugixml.hpp>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <optional>

#include "platform/atomic_file.hpp"
#include "platform/decimal_number.hpp"

namespace platform {
namespace {

// Ours are a few hundred bytes; anything this large is not one of ours.
constexpr std::size_t maximumFileSize = 4 * 1024 * 1024;
// Deeper nesting than this is refused rather than walked recursively.
constexpr int maximumDepth = 64;

const Fail malformed{"malformed"};

std::string_view trimmed(std::string_view text) {
    const auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (!text.empty() && isSpace(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back()))
        text.remove_suffix(1);
    return text;
}

// The text content of an element: its character data, with CDATA sections and comments
// allowed in between; nested elements are not.
std::optional<std::string> textOf(pugi::xml_node node) {
    std::string text;
    for (pugi::xml_node child : node.children()) {
        switch (child.type()) {
            case pugi::node_pcdata:
            case pugi::node_cdata:
                text += child.value();
                break;
            case pugi::node_comment:
            case pugi::node_pi:
                break;
            default:
                return std::nullopt;
        }
    }
    return text;
}

std::optional<std::int64_t> parseInteger(std::string_view text) {
    text = trimmed(text);
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc{} || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

std::optional<double> parseReal(std::string_view text) {
    text = trimmed(text);
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    return parseDecimalNumber(text);
}

std::string formatReal(double value) {
    if (std::isnan(value))
        return "nan";
    if (std::isinf(value))
        return value > 0 ? "+infinity" : "-infinity";
    std::array<char, 64> buffer{};
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    return std::string(buffer.data(), result.ptr);
}

// Dates are written as 2024-03-01T12:00:00Z, always in UTC.
std::optional<PropertyList::Date> parseDate(std::string_view text) {
    text = trimmed(text);
    if (text.size() != 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' ||
        text[13] != ':' || text[16] != ':' || text[19] != 'Z')
        return std::nullopt;
    const auto field = [&](std::size_t at, std::size_t length) -> std::optional<int> {
        int value = 0;
        const char* begin = text.data() + at;
        const auto [end, error] = std::from_chars(begin, begin + length, value);
        if (error != std::errc{} || end != begin + length || value < 0)
            return std::nullopt;
        return value;
    };
    const auto year = field(0, 4), month = field(5, 2), day = field(8, 2);
    const auto hour = field(11, 2), minute = field(14, 2), second = field(17, 2);
    if (!year || !month || !day || !hour || !minute || !second || *hour > 23 || *minute > 59 ||
        *second > 59)
        return std::nullopt;
    const std::chrono::year_month_day date{std::chrono::year{*year},
                                           std::chrono::month{static_cast<unsigned>(*month)},
                                           std::chrono::day{static_cast<unsigned>(*day)}};
    if (!date.ok())
        return std::nullopt;
    return std::chrono::sys_days{date} + std::chrono::hours{*hour} + std::chrono::minutes{*minute} +
           std::chrono::seconds{*second};
}

std::string formatDate(PropertyList::Date date) {
    const auto days = std::chrono::floor<std::chrono::days>(date);
    const std::chrono::year_month_day ymd{days};
    const std::chrono::hh_mm_ss time{date - days};
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02uT%02ld:%02ld:%02lldZ",
                  static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                  static_cast<unsigned>(ymd.day()), static_cast<long>(time.hours().count()),
                  static_cast<long>(time.minutes().count()),
                  static_cast<long long>(time.seconds().count()));
    return buffer;
}

constexpr std::string_view base64Alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::optional<PropertyList::Data> decodeBase64(std::string_view text) {
    PropertyList::Data bytes;
    std::uint32_t bits = 0;
    int count = 0;
    bool padding = false;
    for (const char c : text) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r')
            continue;
        if (c == '=') {
            padding = true;
            continue;
        }
        const auto at = base64Alphabet.find(c);
        if (at == std::string_view::npos || padding)
            return std::nullopt;
        bits = (bits << 6) | static_cast<std::uint32_t>(at);
        if (++count == 4) {
            bytes.push_back(static_cast<std::uint8_t>(bits >> 16));
            bytes.push_back(static_cast<std::uint8_t>(bits >> 8));
            bytes.push_back(static_cast<std::uint8_t>(bits));
            bits = 0;
            count = 0;
        }
    }
    if (count == 1)
        return std::nullopt;
    if (count == 2) {
        bytes.push_back(static_cast<std::uint8_t>(bits >> 4));
    } else if (count == 3) {
        bytes.push_back(static_cast<std::uint8_t>(bits >> 10));
        bytes.push_back(static_cast<std::uint8_t>(bits >> 2));
    }
    return bytes;
}

std::string encodeBase64(const PropertyList::Data& bytes) {
    std::string text;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t left = std::min<std::size_t>(3, bytes.size() - i);
        std::uint32_t bits = std::uint32_t{bytes[i]} << 16;
        if (left > 1)
            bits |= std::uint32_t{bytes[i + 1]} << 8;
        if (left > 2)
            bits |= bytes[i + 2];
        for (std::size_t k = 0; k < 4; ++k) {
            text += k <= left ? base64Alphabet[(bits >> (18 - 6 * k)) & 0x3F] : '=';
        }
    }
    return text;
}

Result<PropertyList> valueOf(pugi::xml_node node, int depth);

Result<PropertyList> dictionaryOf(pugi::xml_node node, int depth) {
    PropertyList dictionary{PropertyList::Dictionary{}};
    std::optional<std::string> key;
    for (pugi::xml_node child : node.children()) {
        if (child.type() != pugi::node_element)
            continue;
        if (!key) {
            if (std::string_view(child.name()) != "key")
                return malformed;
            key = textOf(child);
            if (!key)
                return malformed;
            continue;
        }
        auto value = valueOf(child, depth + 1);
        if (!value)
            return value;
        dictionary.set(std::move(*key), std::move(value).value());
        key.reset();
    }
    if (key)
        return malformed;
    return dictionary;
}

Result<PropertyList> arrayOf(pugi::xml_node node, int depth) {
    PropertyList::Array items;
    for (pugi::xml_node child : node.children()) {
        if (child.type() != pugi::node_element)
            continue;
        auto value = valueOf(child, depth + 1);
        if (!value)
            return value;
        items.push_back(std::move(value).value());
    }
    return PropertyList{std::move(items)};
}

Result<PropertyList> valueOf(pugi::xml_node node, int depth) {
    if (depth > maximumDepth)
        return malformed;
    const std::string_view name = node.name();
    if (name == "dict")
        return dictionaryOf(node, depth);
    if (name == "array")
        return arrayOf(node, depth);
    if (name == "true" || name == "false")
        return PropertyList{name == "true"};
    const auto text = textOf(node);
    if (!text)
        return malformed;
    if (name == "string")
        return PropertyList{*text};
    if (name == "integer") {
        if (const auto number = parseInteger(*text))
            return PropertyList{*number};
    } else if (name == "real") {
        if (const auto number = parseReal(*text))
            return PropertyList{*number};
    } else if (name == "date") {
        if (const auto date = parseDate(*text))
            return PropertyList{*date};
    } else if (name == "data") {
        if (auto bytes = decodeBase64(*text))
            return PropertyList{std::move(*bytes)};
    }
    return malformed;
}

void appendText(pugi::xml_node element, const std::string& text) {
    // A character-data child, even an empty one, keeps the element as <string></string>.
    element.append_child(pugi::node_pcdata).set_value(text.c_str());
}

void appendValue(pugi::xml_node parent, const PropertyList& value) {
    if (const auto* entries = value.dictionary()) {
        pugi::xml_node dict = parent.append_child("dict");
        for (const auto& [key, item] : *entries) {
            appendText(dict.append_child("key"), key);
            appendValue(dict, item);
        }
    } else if (const auto* items = value.array()) {
        pugi::xml_node array = parent.append_child("array");
        for (const auto& item : *items)
            appendValue(array, item);
    } else if (const auto* text = value.string()) {
        appendText(parent.append_child("string"), *text);
    } else if (const auto* integer = value.integer()) {
        appendText(parent.append_child("integer"), std::to_string(*integer));
    } else if (const auto* real = value.real()) {
        appendText(parent.append_child("real"), formatReal(*real));
    } else if (const auto* flag = value.boolean()) {
        parent.append_child(*flag ? "true" : "false");
    } else if (const auto* date = value.date()) {
        appendText(parent.append_child("date"), formatDate(*date));
    } else if (const auto* bytes = value.data()) {
        appendText(parent.append_child("data"), encodeBase64(*bytes));
    }
}

class StringWriter : public pugi::xml_writer {
  public:
    void write(const void* data, size_t size) override {
        text.append(static_cast<const char*>(data), size);
    }
    std::string text;
};

}  // namespace

PropertyList::PropertyList(Dictionary entries) : value_(Dictionary{}) {
    // Goes through set() so that a repeated key keeps its last value only once.
    for (auto& [key, value] : entries)
        set(std::move(key), std::move(value));
}

const PropertyList* PropertyList::find(std::string_view key) const {
    const auto* entries = dictionary();
    if (entries == nullptr)
        return nullptr;
    for (const auto& [name, value] : *entries) {
        if (name == key)
            return &value;
    }
    return nullptr;
}

void PropertyList::set(std::string key, PropertyList value) {
    auto* entries = std::get_if<Dictionary>(&value_);
    if (entries == nullptr) {
        value_ = Dictionary{};
        entries = std::get_if<Dictionary>(&value_);
    }
    for (auto& [name, existing] : *entries) {
        if (name == key) {
            existing = std::move(value);
            return;
        }
    }
    entries->emplace_back(std::move(key), std::move(value));
}

Result<PropertyList> parsePropertyList(std::string_view xml) {
    pugi::xml_document document;
    const unsigned options = pugi::parse_default | pugi::parse_ws_pcdata;
    if (!document.load_buffer(xml.data(), xml.size(), options, pugi::encoding_auto))
        return malformed;
    const pugi::xml_node root = document.document_element();
    if (std::string_view(root.name()) != "plist")
        return malformed;
    pugi::xml_node only;
    for (pugi::xml_node child : root.children()) {
        if (child.type() == pugi::node_element) {
            if (only)
                return malformed;
            only = child;
        } else if (child.type() == pugi::node_pcdata && !trimmed(child.value()).empty()) {
            return malformed;
        }
    }
    if (!only)
        return malformed;
    return valueOf(only, 0);
}

std::string formatPropertyList(const PropertyList& value) {
    pugi::xml_document document;
    pugi::xml_node declaration = document.append_child(pugi::node_declaration);
    declaration.append_attribute("version") = "1.0";
    declaration.append_attribute("encoding") = "UTF-8";
    document.append_child(pugi::node_doctype)
        .set_value(
            "plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
            "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\"");
    pugi::xml_node plist = document.append_child("plist");
    plist.append_attribute("version") = "1.0";
    appendValue(plist, value);
    StringWriter writer;
    document.save(writer, "\t", pugi::format_default, pugi::encoding_utf8);
    // pugixml writes a carriage return as it is, and every XML reader turns it into a line
    // feed; a character reference keeps it. Only text values can hold one.
    std::string text;
    text.reserve(writer.text.size());
    for (const char c : writer.text) {
        if (c == '\r') {
            text += "&#13;";
        } else {
            text += c;
        }
    }
    return text;
}

Result<PropertyList> readPropertyList(const std::string& path) {
    const auto contents = readWholeFile(path, maximumFileSize);
    if (!contents)
        return contents.fail();
    return parsePropertyList(contents.value());
}

Result<void> writePropertyList(const std::string& path, const PropertyList& value) {
    return writeFileAtomically(path, formatPropertyList(value));
}

}  // namespace platform
