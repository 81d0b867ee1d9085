#include "blocking_socket.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

namespace bench {
namespace {

void noDelay(int fd) {
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

}  // namespace

std::optional<BlockingSocket> BlockingSocket::connectTo(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return std::nullopt;
    BlockingSocket socket(fd);
    const sockaddr_in address = loopback(port);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return std::nullopt;
    noDelay(fd);
    return socket;
}

BlockingSocket::BlockingSocket(int fd) : fd_(fd) {}

BlockingSocket::BlockingSocket(BlockingSocket&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)) {}

BlockingSocket& BlockingSocket::operator=(BlockingSocket&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

BlockingSocket::~BlockingSocket() {
    if (fd_ >= 0)
        ::close(fd_);
}

bool BlockingSocket::writeAll(std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const auto sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent <= 0)
            return false;
        bytes = bytes.subspan(static_cast<std::size_t>(sent));
    }
    return true;
}

bool BlockingSocket::readExactly(std::span<std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const auto got = ::recv(fd_, bytes.data(), bytes.size(), 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        bytes = bytes.subspan(static_cast<std::size_t>(got));
    }
    return true;
}

std::size_t BlockingSocket::readSome(std::span<std::uint8_t> bytes) {
    for (;;) {
        const auto got = ::recv(fd_, bytes.data(), bytes.size(), 0);
        if (got < 0 && errno == EINTR)
            continue;
        return got > 0 ? static_cast<std::size_t>(got) : 0;
    }
}

void BlockingSocket::setReadTimeout(std::chrono::milliseconds timeout) {
    timeval value{};
    value.tv_sec = static_cast<time_t>(timeout.count() / 1000);
    value.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &value, sizeof value);
}

void BlockingSocket::shutdownSend() {
    ::shutdown(fd_, SHUT_WR);
}

LoopbackListener::LoopbackListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = loopback(0);
    socklen_t length = sizeof address;
    if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::listen(fd_, 16) == 0 &&
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port_ = ntohs(address.sin_port);
    // accept() gives up after this long, so a peer that never came cannot hang a benchmark.
    timeval wait{};
    wait.tv_sec = 10;
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
}

LoopbackListener::~LoopbackListener() {
    if (fd_ >= 0)
        ::close(fd_);
}

std::optional<BlockingSocket> LoopbackListener::accept() {
    const int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    noDelay(fd);
    return BlockingSocket(fd);
}

std::optional<bridge::FrameView> FrameSource::next() {
    for (;;) {
        if (auto frame = reader_.next())
            return frame;
        const std::size_t got = socket_.readSome(buffer_);
        if (got == 0)
            return std::nullopt;
        reader_.append(std::span(buffer_).first(got));
    }
}

std::optional<bridge::FrameView> FrameSource::nextMidi() {
    for (;;) {
        auto frame = next();
        if (!frame || frame->type == 0)
            return frame;
    }
}

std::vector<std::uint8_t> frameBytes(std::uint8_t type, std::span<const std::uint8_t> payload) {
    std::vector<std::uint8_t> bytes(3 + payload.size());
    bytes[0] = type;
    bytes[1] = static_cast<std::uint8_t>(payload.size() >> 8);
    bytes[2] = static_cast<std::uint8_t>(payload.size() & 0xFF);
    std::copy(payload.begin(), payload.end(), bytes.begin() + 3);
    return bytes;
}

}  // namespace bench
