#pragma once

#include <asio/error.hpp>

#include <system_error>

namespace platform::linux_backend {

// Asio reports an errno in a category of its own that does not map its codes onto std::errc; the
// same errno in the standard's system category does, and reads the same. Errors leave the Asio
// backends through this, so that whoever gets one can compare it with std::errc.
inline std::error_code standardError(const std::error_code& error) {
    if (error.category() == asio::error::get_system_category())
        return {error.value(), std::system_category()};
    return error;
}

}  // namespace platform::linux_backend
