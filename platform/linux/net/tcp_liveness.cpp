#include "platform/linux/net/tcp_liveness.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cerrno>

namespace platform::linux_backend {
namespace {

std::error_code setInt(int fd, int level, int name, int value) {
    if (::setsockopt(fd, level, name, &value, sizeof value) != 0)
        return {errno, std::system_category()};
    return {};
}

}  // namespace

std::error_code watchPeerLiveness(asio::ip::tcp::socket& socket, const LivenessTimers& timers) {
    const int fd = socket.native_handle();
    const struct {
        int level;
        int name;
        long long value;
    } options[] = {
        {SOL_SOCKET, SO_KEEPALIVE, 1},
        {IPPROTO_TCP, TCP_KEEPIDLE, timers.idle.count()},
        {IPPROTO_TCP, TCP_KEEPINTVL, timers.interval.count()},
        {IPPROTO_TCP, TCP_KEEPCNT, timers.probes},
        {IPPROTO_TCP, TCP_USER_TIMEOUT, timers.unacknowledged.count()},
    };
    for (const auto& option : options) {
        if (auto error = setInt(fd, option.level, option.name, static_cast<int>(option.value)))
            return error;
    }
    return {};
}

}  // namespace platform::linux_backend
