#pragma once

#include <string>

namespace platform::linux_backend {

// One desktop notification: a summary line and a body of a few lines, both plain text.
struct Notice {
    std::string summary;
    std::string body;

    bool operator==(const Notice&) const = default;
};

// Shows notices on the desktop, each one in place of the one before, so that they never pile up.
// Main thread; never waits for whoever shows them.
class Notifier {
  public:
    Notifier() = default;
    Notifier(const Notifier&) = delete;
    Notifier& operator=(const Notifier&) = delete;
    virtual ~Notifier() = default;

    virtual void show(Notice notice) = 0;
};

}  // namespace platform::linux_backend
