#include "tablet_socket.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "bridge/frame.hpp"

namespace integration {

std::unique_ptr<TabletSocket> TabletSocket::connect(std::uint16_t port, const std::string& host) {
    const bool v6 = host.find(':') != std::string::npos;
    const int fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return nullptr;
    int result = -1;
    if (v6) {
        sockaddr_in6 address{};
        address.sin6_family = AF_INET6;
        address.sin6_port = htons(port);
        ::inet_pton(AF_INET6, host.c_str(), &address.sin6_addr);
        result = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    } else {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        ::inet_pton(AF_INET, host.c_str(), &address.sin_addr);
        result = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    }
    if (result != 0) {
        ::close(fd);
        return nullptr;
    }
    return std::make_unique<TabletSocket>(fd);
}

TabletSocket::~TabletSocket() {
    if (fd_ >= 0)
        ::close(fd_);
}

bool TabletSocket::send(const std::vector<std::uint8_t>& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

bool TabletSocket::sendFrame(std::uint8_t type, const std::string& payload) {
    return send(frameBytes(type, payload));
}

void TabletSocket::shutdownSend() {
    ::shutdown(fd_, SHUT_WR);
}

void TabletSocket::abort() {
    linger option{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &option, sizeof option);
    ::close(fd_);
    fd_ = -1;
}

bool TabletSocket::fill(std::chrono::milliseconds timeout) {
    pollfd probe{fd_, POLLIN, 0};
    if (::poll(&probe, 1, static_cast<int>(timeout.count())) <= 0)
        return false;
    std::uint8_t buffer[65536];
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n < 0) {
        reset_ = errno == ECONNRESET;
        ended_ = true;
        return false;
    }
    if (n == 0) {
        ended_ = true;
        return false;
    }
    reader_.append({buffer, static_cast<std::size_t>(n)});
    return true;
}

std::optional<ReceivedFrame> TabletSocket::readFrame(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        if (auto frame = reader_.next())
            return ReceivedFrame{frame->type, {frame->payload.begin(), frame->payload.end()}};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (ended_ || left.count() <= 0 || !fill(left))
            return std::nullopt;
    }
}

bool TabletSocket::waitClosed(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!ended_) {
        while (auto frame = reader_.next())
            seen_.push_back({frame->type, {frame->payload.begin(), frame->payload.end()}});
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        fill(left);
    }
    while (auto frame = reader_.next())
        seen_.push_back({frame->type, {frame->payload.begin(), frame->payload.end()}});
    return true;
}

std::vector<std::uint8_t> frameBytes(std::uint8_t type, const std::string& payload) {
    auto frame = bridge::Frame::make(
        type, {reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size()});
    return frame ? *frame : std::vector<std::uint8_t>{};
}

int openSockets() {
    int count = 0;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        const auto target = std::filesystem::read_symlink(entry.path(), error);
        if (!error && target.string().rfind("socket:", 0) == 0)
            ++count;
    }
    return count;
}

}  // namespace integration
