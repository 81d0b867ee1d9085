#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "platform/result.hpp"

namespace platform {

// One value of an XML property list: a dictionary, an array, a string, an integer, a real, a
// boolean, a date or data. Dictionaries keep their keys in insertion order so that a written
// file reads in the order it was built.
class PropertyList {
  public:
    using Array = std::vector<PropertyList>;
    using Dictionary = std::vector<std::pair<std::string, PropertyList>>;
    using Data = std::vector<std::uint8_t>;
    using Date = std::chrono::sys_seconds;

    PropertyList() : value_(Dictionary{}) {}
    PropertyList(std::string text) : value_(std::move(text)) {}
    PropertyList(const char* text) : value_(std::string(text)) {}
    PropertyList(std::int64_t number) : value_(number) {}
    PropertyList(int number) : value_(std::int64_t{number}) {}
    PropertyList(double number) : value_(number) {}
    PropertyList(bool flag) : value_(flag) {}
    PropertyList(Date date) : value_(date) {}
    PropertyList(Data bytes) : value_(std::move(bytes)) {}
    PropertyList(Array items) : value_(std::move(items)) {}
    PropertyList(Dictionary entries);

    const std::string* string() const { return std::get_if<std::string>(&value_); }
    const std::int64_t* integer() const { return std::get_if<std::int64_t>(&value_); }
    const double* real() const { return std::get_if<double>(&value_); }
    const bool* boolean() const { return std::get_if<bool>(&value_); }
    const Date* date() const { return std::get_if<Date>(&value_); }
    const Data* data() const { return std::get_if<Data>(&value_); }
    const Array* array() const { return std::get_if<Array>(&value_); }
    const Dictionary* dictionary() const { return std::get_if<Dictionary>(&value_); }

    // The value under `key` when this is a dictionary holding it; nullptr otherwise.
    const PropertyList* find(std::string_view key) const;
    // Makes this a dictionary if it is not one, then adds or replaces `key`.
    void set(std::string key, PropertyList value);

    bool operator==(const PropertyList&) const = default;

  private:
    std::variant<Dictionary, Array, std::string, std::int64_t, double, bool, Date, Data> value_;
};

// Parses an XML property list document. Fails with "malformed" when the text is not XML, has
// no <plist> root holding exactly one value, or holds an element, key or value it cannot read.
Result<PropertyList> parsePropertyList(std::string_view xml);

// The XML document for `value`, with the usual declaration and document type.
std::string formatPropertyList(const PropertyList& value);

// Reads and parses the file at `path`. Fails with "missing" when there is no file,
// "unreadable" when it cannot be read (or is too large to be one of ours) and "malformed" as
// parsePropertyList does.
Result<PropertyList> readPropertyList(const std::string& path);

// Writes `value` to `path` atomically: a file beside it is written, flushed to disk and renamed
// over the target, so readers see the old file or the new one, never a part.
Result<void> writePropertyList(const std::string& path, const PropertyList& value);

}  // namespace platform
