#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace platform {

// The program's one error value: a short lowercase word the tablet gets to see.
struct Fail {
    std::string reason;
    bool operator==(const Fail&) const = default;
};

// Either a value or a Fail. Failures are values; nothing is thrown across a layer.
template <class T>
class [[nodiscard]] Result {
  public:
    Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    Result(Fail fail) : state_(std::in_place_index<1>, std::move(fail)) {}

    bool ok() const { return state_.index() == 0; }
    explicit operator bool() const { return ok(); }

    const T& value() const& { return std::get<0>(state_); }
    T&& value() && { return std::get<0>(std::move(state_)); }
    const Fail& fail() const { return std::get<1>(state_); }

    bool operator==(const Result&) const = default;

  private:
    std::variant<T, Fail> state_;
};

// Success without a value, or a Fail.
template <>
class [[nodiscard]] Result<void> {
  public:
    Result() = default;
    Result(Fail fail) : fail_(std::move(fail)) {}

    bool ok() const { return !fail_.has_value(); }
    explicit operator bool() const { return ok(); }
    const Fail& fail() const { return *fail_; }

    bool operator==(const Result&) const = default;

  private:
    std::optional<Fail> fail_;
};

}  // namespace platform
