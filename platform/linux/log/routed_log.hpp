#pragma once

#include <memory>
#include <mutex>
#include <string_view>

#include "platform/log.hpp"

namespace platform::linux_backend {

// A log whose lines go to a stand-in while one is set (the terminal's menu, which stderr lines
// would garble), else to its own sink. Lines may come from any thread.
class RoutedLog final : public Log {
  public:
    explicit RoutedLog(std::unique_ptr<Log> sink) : sink_(std::move(sink)) {}

    void line(std::string_view text) override {
        // Held while writing, so a stand-in is never written to after routeTo() took it away.
        // Both sinks only queue the line.
        std::lock_guard lock(mutex_);
        (standIn_ != nullptr ? standIn_ : sink_.get())->line(text);
    }

    // Any thread; nullptr: back to the sink.
    void routeTo(Log* standIn) {
        std::lock_guard lock(mutex_);
        standIn_ = standIn;
    }

  private:
    std::mutex mutex_;
    std::unique_ptr<Log> sink_;
    Log* standIn_ = nullptr;
};

}  // namespace platform::linux_backend
