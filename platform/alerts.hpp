#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// A modal question: a message, a longer informative text (which may hold line breaks) and the
// buttons in the order they were added. With no buttons the platform shows its single default
// button ("OK").
struct Alert {
    std::string messageText;
    std::string informativeText;
    std::vector<std::string> buttons;

    bool operator==(const Alert&) const = default;
};

// Modal alerts. Main thread only.
class Alerts {
  public:
    Alerts() = default;
    Alerts(const Alerts&) = delete;
    Alerts& operator=(const Alerts&) = delete;
    virtual ~Alerts() = default;

    // Brings the program in front of the others, so that the alert that follows is seen.
    virtual void activate() = 0;

    // Shows the alert and waits for the answer: the index of the chosen button (0 for the first
    // or the default button), or nothing when no answer can be had (no one to ask, dismissed).
    [[nodiscard]] virtual std::optional<std::size_t> runModal(const Alert& alert) = 0;
};

}  // namespace platform
