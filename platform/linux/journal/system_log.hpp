#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/log.hpp"

namespace platform::linux_backend {

// Log lines in the system journal under the program's name (`journalctl -t "Brisvane
// Velmora"`), or through syslog(3) where the machine has no journal. Either may block when its
// daemon falls behind, so lines are handed to a writer thread through a bounded queue: a
// caller never waits, and lines beyond the bound are dropped and counted.
class SystemLog final : public Log {
  public:
    // Writes one line where it belongs; may block.
    using Writer = std::function<void(const std::string& line)>;

    // The journal when its socket is there, else syslog when /dev/log is; nothing otherwise.
    static std::unique_ptr<SystemLog> open();
    // Lines go to `writer` on the writer thread; at most `capacity` of them wait.
    SystemLog(Writer writer, std::size_t capacity);
    ~SystemLog() override;
    SystemLog(const SystemLog&) = delete;
    SystemLog& operator=(const SystemLog&) = delete;

    void line(std::string_view text) override;

  private:
    void write();

    const Writer writer_;
    const std::size_t capacity_;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::string> lines_;
    std::size_t dropped_ = 0;
    bool closing_ = false;
    std::thread thread_;
};

}  // namespace platform::linux_backend
