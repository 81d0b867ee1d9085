// Shows each of the agent's alerts as a GTK dialog on a display of the test's own, reads what
// the dialog says from its widgets, answers it with real X input (xdotool) and checks the
// answer the install flow gets.

#include "platform/linux/desktop/gtk_alerts.hpp"
#include "integration/common.hpp"

#include <gtest/gtest.h>
// After GoogleTest, and without the X11 macros that clash with its names.
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#undef None
#undef Bool
#undef Status

#include <algorithm>
#include <cstdlib>
#include <thread>

#include "app/install_flow.hpp"
#include "desktop_services.hpp"

namespace {

// What the dialog on screen shows.
struct ShownDialog {
    std::string message;
    std::string informative;
    std::vector<std::string> buttonsLeftToRight;
};

// How the test answers.
struct Answer {
    enum class Kind { click, key } kind;
    std::string target;  // the button's text, or the key's name
};

struct AlertCase {
    const char* name;
    platform::Alert alert;
    Answer answer;
    ShownDialog shown;
    std::optional<std::size_t> expected;
};

class GtkAlertsTest : public testing::TestWithParam<AlertCase> {};

// Watches for the dialog from inside the main loop, records it and answers it once mapped.
class Answerer {
  public:
    Answerer(const integration::PrivateDesktop& desktop, Answer answer)
        : desktop_(desktop), answer_(std::move(answer)) {
        source_ = g_timeout_add(50, &Answerer::look, this);
    }
    ~Answerer() {
        if (source_ != 0)
            g_source_remove(source_);
        if (xdotool_.joinable())
            xdotool_.join();
    }
    Answerer(const Answerer&) = delete;
    Answerer& operator=(const Answerer&) = delete;

    std::optional<ShownDialog> shown;
    bool answered = false;

  private:
    static gboolean look(gpointer data) {
        auto* self = static_cast<Answerer*>(data);
        GtkWidget* dialog = nullptr;
        GList* toplevels = gtk_window_list_toplevels();
        for (GList* window = toplevels; window != nullptr; window = window->next) {
            if (GTK_IS_MESSAGE_DIALOG(window->data) &&
                gtk_widget_get_mapped(GTK_WIDGET(window->data)))
                dialog = GTK_WIDGET(window->data);
        }
        g_list_free(toplevels);
        if (dialog == nullptr || ++self->mappedTicks_ < 4)  // let it settle on screen
            return G_SOURCE_CONTINUE;
        self->answer(dialog);
        self->source_ = 0;
        return G_SOURCE_REMOVE;
    }

    void answer(GtkWidget* dialog) {
        ShownDialog seen;
        gchar* text = nullptr;
        gchar* secondary = nullptr;
        g_object_get(dialog, "text", &text, "secondary-text", &secondary, nullptr);
        seen.message = text != nullptr ? text : "";
        seen.informative = secondary != nullptr ? secondary : "";
        g_free(text);
        g_free(secondary);

        std::vector<std::pair<int, std::string>> buttons;
        std::optional<std::pair<int, int>> target;
        int originX = 0;
        int originY = 0;
        gdk_window_get_origin(gtk_widget_get_window(dialog), &originX, &originY);
        // Every answer is a button: the responses are the buttons' indexes.
        for (int response = 0; response < 16; ++response) {
            GtkWidget* button = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), response);
            if (button == nullptr || !GTK_IS_BUTTON(button))
                continue;
            int x = 0;
            int y = 0;
            gtk_widget_translate_coordinates(button, dialog, 0, 0, &x, &y);
            const std::string label = gtk_button_get_label(GTK_BUTTON(button));
            buttons.emplace_back(x, label);
            if (answer_.kind == Answer::Kind::click && label == answer_.target) {
                target = std::pair{originX + x + gtk_widget_get_allocated_width(button) / 2,
                                   originY + y + gtk_widget_get_allocated_height(button) / 2};
            }
        }
        std::sort(buttons.begin(), buttons.end());
        for (const auto& [x, label] : buttons)
            seen.buttonsLeftToRight.push_back(label);
        shown = seen;

        std::vector<std::string> command;
        if (answer_.kind == Answer::Kind::click) {
            if (!target)
                return;  // no such button: the test fails on `answered`
            command = {"mousemove",
                       "--sync",
                       std::to_string(target->first),
                       std::to_string(target->second),
                       "click",
                       "1"};
        } else {
            const auto window = GDK_WINDOW_XID(gtk_widget_get_window(dialog));
            command = {"windowfocus", "--sync", std::to_string(window), "key", answer_.target};
        }
        answered = true;
        // xdotool waits for the X server, which waits for nothing of ours: off the loop.
        xdotool_ = std::thread([this, command] { desktop_.xdotool(command); });
    }

    const integration::PrivateDesktop& desktop_;
    Answer answer_;
    guint source_ = 0;
    int mappedTicks_ = 0;
    std::thread xdotool_;
};

TEST_P(GtkAlertsTest, ShowsTheTextsAndButtonsAndReturnsTheAnswer) {
    const auto& desktop = integration::gtkDesktop();
    if (!desktop.ready()) {
        if (integration::inCi())
            FAIL() << desktop.problem();
        GTEST_SKIP() << desktop.problem();
    }
    ASSERT_NE(gdk_display_get_default(), nullptr) << "GTK could not open " << desktop.display();
    const AlertCase& alertCase = GetParam();
    platform::linux_backend::GtkAlerts alerts;
    Answerer answerer(desktop, alertCase.answer);
    alerts.activate();
    const auto answer = alerts.runModal(alertCase.alert);

    ASSERT_TRUE(answerer.shown.has_value());
    EXPECT_TRUE(answerer.answered);
    EXPECT_EQ(answerer.shown->message, alertCase.shown.message);
    EXPECT_EQ(answerer.shown->informative, alertCase.shown.informative);
    EXPECT_EQ(answerer.shown->buttonsLeftToRight, alertCase.shown.buttonsLeftToRight);
    EXPECT_EQ(answer, alertCase.expected);
}

const std::string moveMessage = "Move Velmora by Brisvane to Applications?";
const std::string moveText =
    "The helper needs to live in your Applications folder so it can start by itself when you "
    "log in.";
// The first button is the default, rightmost as the desktop lays buttons out.
const std::vector<std::string> moveButtons{"Not Now", "Move to Applications"};
const std::string failedText =
    "Drag “Velmora_Beta.app” to your Applications folder and open it from there.\n\n"
    "Permission denied: /Applications/Velmora_Beta.app";

INSTANTIATE_TEST_SUITE_P(
    Dialogs, GtkAlertsTest,
    testing::Values(AlertCase{"MoveNotNowClicked",
                              app::moveAlert(),
                              {Answer::Kind::click, "Not Now"},
                              {moveMessage, moveText, moveButtons},
                              1},
                    AlertCase{"MoveClicked",
                              app::moveAlert(),
                              {Answer::Kind::click, "Move to Applications"},
                              {moveMessage, moveText, moveButtons},
                              0},
                    AlertCase{"MoveReturnIsTheDefault",
                              app::moveAlert(),
                              {Answer::Kind::key, "Return"},
                              {moveMessage, moveText, moveButtons},
                              0},
                    AlertCase{"MoveEscapeIsNoAnswer",
                              app::moveAlert(),
                              {Answer::Kind::key, "Escape"},
                              {moveMessage, moveText, moveButtons},
                              std::nullopt},
                    // No buttons: the dialog has the single usual one. The underscore in the name
                    // is shown as written, not taken as an access key.
                    AlertCase{
                        "MoveFailedHasOneButton",
                        app::moveFailedAlert("Velmora_Beta.app",
                                             "Permission denied: /Applications/Velmora_Beta.app"),
                        {Answer::Kind::click, "OK"},
                        {"Could not move the helper", failedText, {"OK"}},
                        0},
                    AlertCase{"ControlCharactersAreShownNotObeyed",
                              {"Bad\x1b[2Jname", "line one\nline\ttwo", {"Go_on"}},
                              {Answer::Kind::click, "Go__on"},
                              {"Bad\\x1b[2Jname", "line one\nline\\ttwo", {"Go__on"}},
                              0}),
    [](const testing::TestParamInfo<AlertCase>& param) { return std::string(param.param.name); });

}  // namespace
