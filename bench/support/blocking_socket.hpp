#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "bridge/frame_reader.hpp"

namespace bench {

// A blocking TCP socket on loopback with no-delay on, as the tablet and the baselines use it.
class BlockingSocket {
  public:
    static std::optional<BlockingSocket> connectTo(std::uint16_t port);
    explicit BlockingSocket(int fd);
    BlockingSocket(BlockingSocket&& other) noexcept;
    BlockingSocket& operator=(BlockingSocket&& other) noexcept;
    BlockingSocket(const BlockingSocket&) = delete;
    BlockingSocket& operator=(const BlockingSocket&) = delete;
    ~BlockingSocket();

    bool writeAll(std::span<const std::uint8_t> bytes);
    bool readExactly(std::span<std::uint8_t> bytes);
    // Whatever is there, at most bytes.size(); 0 at the end of the stream or on error.
    std::size_t readSome(std::span<std::uint8_t> bytes);
    // Later reads give up after this long.
    void setReadTimeout(std::chrono::milliseconds timeout);
    void shutdownSend();
    int fd() const { return fd_; }

  private:
    int fd_;
};

// A listening socket on 127.0.0.1, port chosen by the system; ok() says whether it listens.
// accept() waits at most ten seconds.
class LoopbackListener {
  public:
    LoopbackListener();
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;
    ~LoopbackListener();

    bool ok() const { return port_ != 0; }
    std::uint16_t port() const { return port_; }
    std::optional<BlockingSocket> accept();

  private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

// The tablet's reading side: frames out of a blocking socket, read through a buffer.
class FrameSource {
  public:
    explicit FrameSource(BlockingSocket& socket) : socket_(socket) {}
    // The next frame; nothing when the stream ended. The payload lives until the next call.
    std::optional<bridge::FrameView> next();
    // The next `midi` frame, skipping the others.
    std::optional<bridge::FrameView> nextMidi();

  private:
    BlockingSocket& socket_;
    bridge::FrameReader reader_;
    std::vector<std::uint8_t> buffer_ = std::vector<std::uint8_t>(64 * 1024);
};

// The bytes of one frame.
std::vector<std::uint8_t> frameBytes(std::uint8_t type, std::span<const std::uint8_t> payload);

}  // namespace bench
