#include "platform/decimal_number.hpp"

#include <locale.h>
#include <stdlib.h>

#include <cerrno>
#include <cmath>
#include <string>

// std::from_chars has no double overload in libc++ (and so in Apple's toolchain); strtod_l with
// a "C" locale reads the same numbers on every standard library, after the shape is checked
// here, since strtod also takes spaces, "+" and hexadecimal.
namespace platform {
namespace {

locale_t cNumericLocale() {
    // Made once and kept for the life of the process.
    static const locale_t locale = newlocale(LC_NUMERIC_MASK, "C", locale_t{});
    return locale;
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

// digits [. digits] [e [+-] digits], with at least one digit before the exponent.
bool isDecimalShape(std::string_view text) {
    std::size_t at = 0;
    std::size_t mantissaDigits = 0;
    while (at < text.size() && isDigit(text[at])) {
        ++at;
        ++mantissaDigits;
    }
    if (at < text.size() && text[at] == '.') {
        ++at;
        while (at < text.size() && isDigit(text[at])) {
            ++at;
            ++mantissaDigits;
        }
    }
    if (mantissaDigits == 0)
        return false;
    if (at < text.size() && lower(text[at]) == 'e') {
        ++at;
        if (at < text.size() && (text[at] == '+' || text[at] == '-'))
            ++at;
        const std::size_t exponentStart = at;
        while (at < text.size() && isDigit(text[at]))
            ++at;
        if (at == exponentStart)
            return false;
    }
    return at == text.size();
}

}  // namespace

std::optional<double> parseDecimalNumber(std::string_view text) {
    const bool negative = !text.empty() && text.front() == '-';
    const std::string_view magnitude = negative ? text.substr(1) : text;
    if (equalsIgnoringCase(magnitude, "nan"))
        return negative ? -std::nan("") : std::nan("");
    if (equalsIgnoringCase(magnitude, "inf") || equalsIgnoringCase(magnitude, "infinity"))
        return negative ? -HUGE_VAL : HUGE_VAL;
    if (!isDecimalShape(magnitude))
        return std::nullopt;
    const std::string copy(text);  // strtod needs a terminator
    char* end = nullptr;
    errno = 0;
    const double value = strtod_l(copy.c_str(), &end, cNumericLocale());
    if (end != copy.c_str() + copy.size())
        return std::nullopt;
    if (errno == ERANGE && std::isinf(value))
        return std::nullopt;
    return value;
}

}  // namespace platform
