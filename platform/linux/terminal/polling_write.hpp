#pragma once

#include <functional>
#include <string_view>

namespace platform::linux_backend {

// Writes all of `bytes` to `fd`, waiting for room with poll() rather than inside write(), so
// that `keepGoing` is asked at least every 100 ms however long the descriptor takes. False when
// `keepGoing` said stop or the descriptor failed. Each write() is at most one page, which a pipe
// with room takes without waiting even on a blocking descriptor.
bool writePolling(int fd, std::string_view bytes, const std::function<bool()>& keepGoing);

}  // namespace platform::linux_backend
