#include "platform/linux/check/system_probes.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>

namespace platform::linux_backend {
namespace {

std::string addressText(const sockaddr* address) {
    char text[INET6_ADDRSTRLEN] = {};
    if (address->sa_family == AF_INET)
        ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text,
                    sizeof text);
    else
        ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, text,
                    sizeof text);
    return text;
}

bool linkLocal(const sockaddr* address) {
    return address->sa_family == AF_INET6 &&
           IN6_IS_ADDR_LINKLOCAL(&reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr);
}

// A listening socket on `address` with a port the system picks; the port, or the error.
std::optional<std::uint16_t> freePort(const sockaddr* address, int& error) {
    const int fd = ::socket(address->sa_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = errno;
        return std::nullopt;
    }
    sockaddr_storage bound{};
    const socklen_t size =
        address->sa_family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
    std::memcpy(&bound, address, size);
    if (bound.ss_family == AF_INET)
        reinterpret_cast<sockaddr_in*>(&bound)->sin_port = 0;
    else
        reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port = 0;
    socklen_t length = size;
    std::optional<std::uint16_t> port;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&bound), size) == 0 && ::listen(fd, 1) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length) == 0) {
        port =
            ntohs(bound.ss_family == AF_INET ? reinterpret_cast<sockaddr_in*>(&bound)->sin_port
                                             : reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port);
    } else {
        error = errno;
    }
    ::close(fd);
    return port;
}

}  // namespace

CheckLine probeTcpPort() {
    CheckLine line;
    ifaddrs* addresses = nullptr;
    if (::getifaddrs(&addresses) != 0) {
        line.found = std::string("the network addresses cannot be read: ") + std::strerror(errno);
        return line;
    }
    std::string tried;
    int error = 0;
    // IPv4 first: what a tablet on a home network usually reaches.
    for (const int family : {AF_INET, AF_INET6}) {
        for (const ifaddrs* each = addresses; each != nullptr && !line.ok; each = each->ifa_next) {
            if (each->ifa_addr == nullptr || each->ifa_addr->sa_family != family ||
                (each->ifa_flags & IFF_UP) == 0 || (each->ifa_flags & IFF_LOOPBACK) != 0 ||
                linkLocal(each->ifa_addr))
                continue;
            const std::string address = addressText(each->ifa_addr);
            if (const auto port = freePort(each->ifa_addr, error)) {
                line.ok = true;
                line.found = "port " + std::to_string(*port) + " is free on " + address + " (" +
                             each->ifa_name + "); the agent takes a free one at each start";
            } else if (tried.empty()) {
                tried = address;
            }
        }
    }
    ::freeifaddrs(addresses);
    if (line.ok)
        return line;
    if (tried.empty()) {
        line.found = "no network address but loopback";
        line.mend = "connect this computer to the tablet's network (Wi-Fi or Ethernet)";
    } else {
        line.found = "no TCP port can be opened on " + tried + ": " + std::strerror(error);
        line.mend =
            "check the firewall and the local port range (sysctl "
            "net.ipv4.ip_local_port_range)";
    }
    return line;
}

}  // namespace platform::linux_backend
