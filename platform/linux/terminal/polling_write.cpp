#include "platform/linux/terminal/polling_write.hpp"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace platform::linux_backend {
namespace {

constexpr int pollMilliseconds = 100;
constexpr std::size_t chunk = 4096;

}  // namespace

bool writePolling(int fd, std::string_view bytes, const std::function<bool()>& keepGoing) {
    while (!bytes.empty()) {
        if (!keepGoing())
            return false;
        pollfd watched{fd, POLLOUT, 0};
        const int ready = ::poll(&watched, 1, pollMilliseconds);
        if (ready < 0 && errno != EINTR)
            return false;
        if (ready <= 0)
            continue;
        if ((watched.revents & (POLLERR | POLLNVAL)) != 0)
            return false;
        const ssize_t written = ::write(fd, bytes.data(), std::min(bytes.size(), chunk));
        if (written < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            return false;  // gone (EPIPE, EIO): nothing more can be written there
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

}  // namespace platform::linux_backend
