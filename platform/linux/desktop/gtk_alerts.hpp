#pragma once

#include <vector>

#include "platform/alerts.hpp"

using GtkWidget = struct _GtkWidget;

namespace platform::linux_backend {

// Alerts as GTK message dialogs: the message in bold, the informative text below it, and the
// buttons in the desktop's order, the first (default) one rightmost. Closing the dialog or
// pressing Escape is no answer.
class GtkAlerts final : public Alerts {
  public:
    void activate() override { activate_ = true; }
    std::optional<std::size_t> runModal(const Alert& alert) override;

    // Main thread: every dialog on screen closes with no answer, and any asked for later is
    // answered so at once (the program is quitting).
    void dismiss();

  private:
    bool activate_ = false;
    bool dismissed_ = false;
    // The dialogs running, innermost last: an alert can open from a task that runs inside
    // another alert's loop, and quitting must end the outer one too.
    std::vector<GtkWidget*> open_;
};

}  // namespace platform::linux_backend
