#pragma once

#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <variant>

namespace platform {

// The program's one error value. `reason` is a short lowercase word the tablet gets to see, or,
// for a failed file or process operation, the path it concerns. `error` is the system's error
// behind the failure, when there is one: its code (errno, or a socket library's) and its
// category, which gives the message. Two fails are equal when both agree.
struct Fail {
    std::string reason;
    std::error_code error{};
    bool operator==(const Fail&) const = default;
};

// What a person reads of a fail: the system's message before the reason ("No space left on
// device: /x/y"), or whichever of the two there is.
inline std::string failureText(const Fail& fail) {
    if (!fail.error)
        return fail.reason;
    if (fail.reason.empty())
        return fail.error.message();
    return fail.error.message() + ": " + fail.reason;
}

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
