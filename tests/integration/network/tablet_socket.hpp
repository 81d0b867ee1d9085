#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bridge/frame_reader.hpp"

namespace integration {

using namespace std::chrono_literals;

struct ReceivedFrame {
    int type = 0;
    std::string payload;
    bool operator==(const ReceivedFrame&) const = default;
};

// A blocking tablet-side socket for tests, with timeouts on every wait.
class TabletSocket {
  public:
    // Connects to host:port; nothing on failure.
    static std::unique_ptr<TabletSocket> connect(std::uint16_t port,
                                                 const std::string& host = "127.0.0.1");
    explicit TabletSocket(int fd) : fd_(fd) {}
    TabletSocket(const TabletSocket&) = delete;
    TabletSocket& operator=(const TabletSocket&) = delete;
    ~TabletSocket();

    bool send(const std::vector<std::uint8_t>& bytes);
    bool sendFrame(std::uint8_t type, const std::string& payload);
    void shutdownSend();
    // Closes with a reset instead of a FIN.
    void abort();

    // The next frame, or nothing when none arrives in time or the stream ended.
    std::optional<ReceivedFrame> readFrame(std::chrono::milliseconds timeout = 5s);
    // Waits until the agent closes the connection; frames that arrive meanwhile are kept.
    bool waitClosed(std::chrono::milliseconds timeout = 5s);
    const std::vector<ReceivedFrame>& framesSeenWhileWaiting() const { return seen_; }
    bool wasReset() const { return reset_; }
    int fd() const { return fd_; }

  private:
    // Reads once within the timeout; false when nothing came.
    bool fill(std::chrono::milliseconds timeout);

    int fd_;
    bridge::FrameReader reader_;
    bool ended_ = false;
    bool reset_ = false;
    std::vector<ReceivedFrame> seen_;
};

std::vector<std::uint8_t> frameBytes(std::uint8_t type, const std::string& payload);
// Sockets open in this process now.
int openSockets();

}  // namespace integration
