#include "platform/linux/desktop/gtk_alerts.hpp"

#include <gtk/gtk.h>

#include "platform/linux/desktop/menu_label.hpp"
#include "platform/printable.hpp"

namespace platform::linux_backend {
namespace {

// Printable text, its line breaks kept: the informative text has paragraphs.
std::string printableParagraphs(const std::string& text) {
    std::string out;
    std::size_t start = 0;
    while (true) {
        const auto end = text.find('\n', start);
        out += printable(std::string_view(text).substr(start, end - start));
        if (end == std::string::npos)
            return out;
        out += '\n';
        start = end + 1;
    }
}

}  // namespace

std::optional<std::size_t> GtkAlerts::runModal(const Alert& alert) {
    if (dismissed_)
        return std::nullopt;
    GtkWidget* dialog =
        gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_OTHER, GTK_BUTTONS_NONE, "%s",
                               printable(alert.messageText).c_str());
    if (!alert.informativeText.empty()) {
        gtk_message_dialog_format_secondary_text(
            GTK_MESSAGE_DIALOG(dialog), "%s", printableParagraphs(alert.informativeText).c_str());
    }
    gtk_window_set_title(GTK_WINDOW(dialog), "Velmora by Brisvane");
    gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
    // With no buttons the dialog has the usual single one.
    const std::vector<std::string> buttons =
        alert.buttons.empty() ? std::vector<std::string>{"OK"} : alert.buttons;
    // GTK lays buttons out left to right as added; the first is the default and goes last.
    for (std::size_t i = buttons.size(); i-- > 0;) {
        gtk_dialog_add_button(GTK_DIALOG(dialog), menuLabel(buttons[i]).c_str(),
                              static_cast<gint>(i));
    }
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), 0);
    if (activate_) {
        // Nothing else of this program is on screen to be in front of: the dialog comes first.
        gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
        gtk_window_set_urgency_hint(GTK_WINDOW(dialog), TRUE);
        activate_ = false;
    }
    gtk_window_present(GTK_WINDOW(dialog));

    open_.push_back(dialog);
    const gint response = gtk_dialog_run(GTK_DIALOG(dialog));
    open_.pop_back();
    gtk_widget_destroy(dialog);
    if (response < 0 || static_cast<std::size_t>(response) >= buttons.size())
        return std::nullopt;
    return static_cast<std::size_t>(response);
}

void GtkAlerts::dismiss() {
    dismissed_ = true;
    // Each dialog's own loop ends; the outer ones return once the inner ones have.
    for (GtkWidget* dialog : open_)
        gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_NONE);
}

}  // namespace platform::linux_backend
