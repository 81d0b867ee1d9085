#pragma once

#include <cstdio>
#include <string>

#include "platform/result.hpp"

namespace bridge {

// How a result reads in a log line: "success", "success(on)" or "failure(protools)".
inline std::string describe(const platform::Result<void>& result) {
    return result ? "success" : "failure(" + platform::failureText(result.fail()) + ")";
}

inline std::string describe(const platform::Result<std::string>& result) {
    return result ? "success(" + result.value() + ")"
                  : "failure(" + platform::failureText(result.fail()) + ")";
}

inline std::string describe(const platform::Result<bool>& result) {
    if (!result)
        return "failure(" + platform::failureText(result.fail()) + ")";
    return result.value() ? "success(on)" : "success(off)";
}

}  // namespace bridge
