#pragma once

#include <system_error>

namespace platform::linux_backend {

// Avahi's error codes (AVAHI_ERR_*) as error codes of their own kind, so that a failed
// advertisement keeps its code; the message is Avahi's own text, marked as Avahi's.
const std::error_category& avahiCategory();

inline std::error_code avahiError(int code) {
    return {code, avahiCategory()};
}

}  // namespace platform::linux_backend
