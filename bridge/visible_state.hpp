#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "bridge/owner.hpp"
#include "platform/queue.hpp"

namespace bridge {

// What the status menu shows, copied out under the short lock.
struct VisibleState {
    std::optional<std::string> ipadName;
    bool listening = false;
    std::optional<std::string> lastError;
    std::optional<std::string> midiProblem = std::nullopt;
    bool operator==(const VisibleState&) const = default;
};

// The visible state and its change notification. Written on the network queue only, read from
// any thread under a short lock.
class VisibleStateStore {
  public:
    // `changed` runs on the main queue after changes, as long as the owner lives.
    VisibleStateStore(platform::Queue& mainQueue, const Owner& owner,
                      std::function<void()> changed);
    VisibleStateStore(const VisibleStateStore&) = delete;
    VisibleStateStore& operator=(const VisibleStateStore&) = delete;

    VisibleState read() const;

    void setIpadName(std::optional<std::string> name);
    void setListening(bool listening, std::optional<std::string> lastError);
    void setLastError(std::optional<std::string> lastError);
    // False when the problem was already the one shown.
    bool setMidiProblem(std::optional<std::string> problem);

    // Runs `changed` on the main queue. Changes made while a run is still waiting share that
    // run, which reads the state when it happens, so a flood of changes cannot pile up tasks.
    // Any thread.
    void notify();

  private:
    platform::Queue& mainQueue_;
    const Owner& owner_;
    const std::function<void()> changed_;

    mutable std::mutex mutex_;
    VisibleState state_;
    // Set by notify() on whichever thread calls it, cleared by the notification task.
    std::atomic<bool> notifyPending_{false};
};

}  // namespace bridge
