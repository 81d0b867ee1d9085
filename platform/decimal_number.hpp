#pragma once

#include <optional>
#include <string_view>

namespace platform {

// Reads the whole of `text` as a decimal number with "." as its point, whatever the process
// locale: an optional "-", digits with an optional fraction and exponent ("1.5", ".5", "2e-3"),
// or "inf", "infinity" and "nan" in any case. Leading or trailing space, a "+", hexadecimal
// and anything left over are refused, and so is a value too large for a double. A value too
// small for one reads as the nearest double (zero or a subnormal).
std::optional<double> parseDecimalNumber(std::string_view text);

}  // namespace platform
