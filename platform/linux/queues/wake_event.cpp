#include "platform/linux/queues/wake_event.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

namespace platform::linux_backend {

WakeEvent::WakeEvent() : fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

WakeEvent::~WakeEvent() {
    if (fd_ >= 0)
        ::close(fd_);
}

void WakeEvent::signal() {
    if (fd_ < 0)
        return;
    const std::uint64_t one = 1;
    // Only a counter at its limit fails, and that one is already signalled.
    [[maybe_unused]] const auto written = ::write(fd_, &one, sizeof one);
}

bool WakeEvent::wait(std::optional<std::chrono::milliseconds> timeout) {
    if (fd_ < 0)
        return false;
    pollfd watched{fd_, POLLIN, 0};
    const int limit = timeout ? static_cast<int>(std::max<std::int64_t>(timeout->count(), 0)) : -1;
    int ready = 0;
    do {
        ready = ::poll(&watched, 1, limit);
    } while (ready < 0 && errno == EINTR);
    if (ready <= 0)
        return false;
    std::uint64_t count = 0;
    [[maybe_unused]] const auto got = ::read(fd_, &count, sizeof count);
    return true;
}

}  // namespace platform::linux_backend
