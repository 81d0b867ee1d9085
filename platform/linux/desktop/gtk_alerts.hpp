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

    // Main thread: every dialog on screen closes with no answer, one opened inside another too,
    // and none opens afterwards (the program is quitting).
    void dismiss();

  private:
    bool activate_ = false;
    bool dismissed_ = false;
    std::vector<GtkWidget*> open_;  // innermost last
};

}  // namespace platform::linux_backend
