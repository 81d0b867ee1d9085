// A stand-in DAW window for the accessibility tests: a small GTK program whose accessible tree
// has the shape the automation looks for (a menu bar with View > Main Counter > the counter
// modes and Options > Loop Record, and an edit window with Pre-Roll and Post-Roll fields), and
// which behaves on its own when those are used. Never installed.
//
//   velmora-standin-daw --state FILE [--without TITLE]... [--typed-rolls] [--hold-changes]
//                       [--many-entries N] [--deep-menu N] [--loop-menu] [--control FIFO]
//
// --state FILE     the window's state, rewritten whole after every change, as lines
//                  "looprecord=on|off", "counter=<mode>", "preroll=<text>", "postroll=<text>",
//                  "keys=<every key typed into a roll field, in order>"; "ready" is written to
//                  standard output once the window is up.
// --without TITLE  leaves the menu entry with this title out (may repeat).
// --typed-rolls    the roll fields take typed digits and Return only, the way a field that
//                  shows a counter does; the accessibility interface cannot write them.
// --hold-changes   every menu activation and field change holds the whole window until a
//                  "release" line comes through the control pipe: a slow application.
// --many-entries N an Edit menu of N entries.
// --deep-menu N    a Window menu whose first entry opens a submenu, N levels down.
// --loop-menu      a Loop menu whose entry lists that menu among its own children.
// --control FIFO   lines read from the named pipe: "counter <mode>" picks that mode in the
//                  window's own menu, as a user would; "hold" freezes the whole window until a
//                  "release" line; "other" opens a second window that takes the focus and
//                  keeps it. While held, the state has "held=yes"; "active=" names the window
//                  that is active ("main", "other" or nothing), and "otherkeys=" what the
//                  second window was typed.

#include <fcntl.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

struct Mode {
    const char* key;
    const char* title;
};

constexpr std::array<Mode, 5> modes{{{"bars", "Bars|Beats"},
                                     {"minsecs", "Min:Secs"},
                                     {"timecode", "Timecode"},
                                     {"feet", "Feet+Frames"},
                                     {"samples", "Samples"}}};

struct Roll {
    const char* key;  // "preroll"
    GtkWidget* widget = nullptr;
    std::string value = "0:00.000";
    std::string typed;  // digits typed since the last Return
};

struct Window {
    std::string statePath;
    std::set<std::string> without;
    bool typedRolls = false;
    bool holdChanges = false;
    int manyEntries = 0;
    int deepMenu = 0;
    bool loopMenu = false;
    int controlFd = -1;
    std::string controlBuffer;
    bool held = false;
    GtkWidget* top = nullptr;
    GtkWidget* other = nullptr;
    std::string otherKeys;

    GtkWidget* loopRecord = nullptr;
    std::map<std::string, GtkWidget*> modeItems;
    std::string counter = "bars";
    GtkWidget* counterDisplay = nullptr;
    std::array<Roll, 2> rolls{
        {{"preroll", nullptr, "0:00.000", ""}, {"postroll", nullptr, "0:00.000", ""}}};
    std::string keys;
    bool loading = true;  // no state written while the window is built
};

Window window;

void writeState();
void hold();

void holdIfSlow() {
    if (window.holdChanges)
        hold();
}

void writeState() {
    if (window.loading)
        return;
    std::string text;
    text += "looprecord=";
    text += window.loopRecord != nullptr &&
                    gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(window.loopRecord))
                ? "on\n"
                : "off\n";
    text += "counter=" + window.counter + "\n";
    for (const auto& roll : window.rolls)
        text += std::string(roll.key) + "=" + roll.value + "\n";
    text += "keys=" + window.keys + "\n";
    text += std::string("held=") + (window.held ? "yes" : "no") + "\n";
    std::string active;
    if (window.top != nullptr && gtk_window_is_active(GTK_WINDOW(window.top)))
        active = "main";
    else if (window.other != nullptr && gtk_window_is_active(GTK_WINDOW(window.other)))
        active = "other";
    text += "active=" + active + "\n";
    text += "otherkeys=" + window.otherKeys + "\n";
    // Written aside and renamed, so a reader never sees half a state.
    const std::string aside = window.statePath + ".new";
    if (g_file_set_contents(aside.c_str(), text.c_str(), -1, nullptr))
        std::rename(aside.c_str(), window.statePath.c_str());
}

void showCounter() {
    for (const auto& mode : modes) {
        if (window.counter == mode.key) {
            const std::string text = std::string("Counter: ") + mode.title;
            gtk_label_set_text(GTK_LABEL(window.counterDisplay), text.c_str());
        }
    }
}

GtkWidget* entry(GtkWidget* menu, const char* title) {
    if (window.without.count(title) != 0)
        return nullptr;
    GtkWidget* item = gtk_menu_item_new_with_label(title);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    return item;
}

GtkWidget* barMenu(GtkWidget* bar, const char* title) {
    GtkWidget* item = gtk_menu_item_new_with_label(title);
    GtkWidget* menu = gtk_menu_new();
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), menu);
    gtk_menu_shell_append(GTK_MENU_SHELL(bar), item);
    return menu;
}

void modePicked(GtkCheckMenuItem* item, gpointer key) {
    if (window.loading || !gtk_check_menu_item_get_active(item))
        return;
    holdIfSlow();
    window.counter = static_cast<const char*>(key);
    showCounter();
    writeState();
}

void loopRecordToggled(GtkCheckMenuItem*, gpointer) {
    holdIfSlow();
    writeState();
}

// Entries whose children the accessibility interface is told differently from GTK's own
// answer, which stays in place for every other entry.
gint (*entryChildCount)(AtkObject*) = nullptr;
AtkObject* (*entryChild)(AtkObject*, gint) = nullptr;
// The entry whose children end with its own parent.
AtkObject* loopEntry = nullptr;
// The entry that opens the very long menu, and that menu's entries in order. GTK copies a
// menu's whole list of entries for every child asked for, so 10,000 entries asked for one by
// one would cost this window 10,000 steps each; taken from this list, each costs one.
AtkObject* longMenuEntry = nullptr;
std::vector<GtkWidget*> longMenu;

gint childCount(AtkObject* object) {
    if (object == longMenuEntry)
        return static_cast<gint>(longMenu.size());
    const gint count = entryChildCount(object);
    return object == loopEntry ? count + 1 : count;
}

AtkObject* child(AtkObject* object, gint index) {
    if (object == longMenuEntry) {
        if (index < 0 || static_cast<std::size_t>(index) >= longMenu.size())
            return nullptr;
        return ATK_OBJECT(
            g_object_ref(gtk_widget_get_accessible(longMenu[static_cast<std::size_t>(index)])));
    }
    if (object == loopEntry && index == entryChildCount(object)) {
        AtkObject* parent = atk_object_get_parent(object);
        return parent != nullptr ? ATK_OBJECT(g_object_ref(parent)) : nullptr;
    }
    return entryChild(object, index);
}

// Answers the children of `item`'s accessible object with childCount and child; every other
// entry of its kind keeps GTK's answer.
AtkObject* answerChildren(GtkWidget* item) {
    AtkObject* accessible = gtk_widget_get_accessible(item);
    AtkObjectClass* type = ATK_OBJECT_GET_CLASS(accessible);
    if (type->get_n_children != childCount) {
        entryChildCount = type->get_n_children;
        entryChild = type->ref_child;
        type->get_n_children = childCount;
        type->ref_child = child;
    }
    return accessible;
}

void hostileMenus(GtkWidget* bar) {
    if (window.manyEntries > 0) {
        GtkWidget* edit = barMenu(bar, "Edit");
        longMenu.reserve(static_cast<std::size_t>(window.manyEntries));
        for (int i = 0; i < window.manyEntries; ++i) {
            if (GtkWidget* item = entry(edit, ("Entry " + std::to_string(i)).c_str()))
                longMenu.push_back(item);
        }
        longMenuEntry = answerChildren(gtk_menu_get_attach_widget(GTK_MENU(edit)));
    }
    if (window.deepMenu > 0) {
        GtkWidget* menu = barMenu(bar, "Window");
        for (int level = 0; level < window.deepMenu; ++level) {
            GtkWidget* item = entry(menu, ("Level " + std::to_string(level)).c_str());
            GtkWidget* below = gtk_menu_new();
            gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), below);
            menu = below;
        }
        entry(menu, "Bottom");
    }
    if (window.loopMenu) {
        GtkWidget* menu = barMenu(bar, "Loop");
        GtkWidget* around = entry(menu, "Around");
        GtkWidget* inner = gtk_menu_new();
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(around), inner);
        entry(inner, "Inner");
        loopEntry = answerChildren(around);
    }
}

GtkWidget* menuBar() {
    GtkWidget* bar = gtk_menu_bar_new();
    GtkWidget* app = barMenu(bar, "Pro Tools");
    entry(app, "About Pro Tools");
    GtkWidget* file = barMenu(bar, "File");
    entry(file, "New Session\u2026");
    entry(file, "Open Session\u2026");

    hostileMenus(bar);

    GtkWidget* view = barMenu(bar, "View");
    entry(view, "Rulers");
    if (GtkWidget* mainCounter = entry(view, "Main Counter")) {
        GtkWidget* submenu = gtk_menu_new();
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(mainCounter), submenu);
        GSList* group = nullptr;
        for (const auto& mode : modes) {
            if (window.without.count(mode.title) != 0)
                continue;
            GtkWidget* item = gtk_radio_menu_item_new_with_label(group, mode.title);
            group = gtk_radio_menu_item_get_group(GTK_RADIO_MENU_ITEM(item));
            gtk_menu_shell_append(GTK_MENU_SHELL(submenu), item);
            g_signal_connect(item, "toggled", G_CALLBACK(modePicked), const_cast<char*>(mode.key));
            window.modeItems[mode.key] = item;
        }
        if (auto bars = window.modeItems.find("bars"); bars != window.modeItems.end())
            gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(bars->second), TRUE);
    }

    GtkWidget* options = barMenu(bar, "Options");
    if (window.without.count("Loop Record") == 0) {
        window.loopRecord = gtk_check_menu_item_new_with_label("Loop Record");
        gtk_menu_shell_append(GTK_MENU_SHELL(options), window.loopRecord);
        g_signal_connect(window.loopRecord, "toggled", G_CALLBACK(loopRecordToggled), nullptr);
    }
    entry(options, "QuickPunch");
    return bar;
}

Roll* rollOf(GtkWidget* widget) {
    for (auto& roll : window.rolls) {
        if (roll.widget == widget)
            return &roll;
    }
    return nullptr;
}

void entryChanged(GtkEditable* editable, gpointer) {
    Roll* roll = rollOf(GTK_WIDGET(editable));
    if (roll == nullptr || window.loading)
        return;
    holdIfSlow();
    roll->value = gtk_entry_get_text(GTK_ENTRY(editable));
    writeState();
}

// Typed digits fill the field from the right, as minutes:seconds.milliseconds.
std::string fromDigits(const std::string& digits) {
    std::string padded = std::string(digits.size() < 6 ? 6 - digits.size() : 0, '0') + digits;
    std::string minutes = padded.substr(0, padded.size() - 5);
    while (minutes.size() > 1 && minutes.front() == '0')
        minutes.erase(0, 1);
    const auto end = padded.size();
    return minutes + ":" + padded.substr(end - 5, 2) + "." + padded.substr(end - 3);
}

gboolean keyPressed(GtkWidget* widget, GdkEventKey* event, gpointer) {
    Roll* roll = rollOf(widget);
    if (roll == nullptr)
        return FALSE;
    const guint32 character = gdk_keyval_to_unicode(event->keyval);
    if (character >= '0' && character <= '9') {
        roll->typed += static_cast<char>(character);
        window.keys += static_cast<char>(character);
    } else if (event->keyval == GDK_KEY_Return || event->keyval == GDK_KEY_KP_Enter) {
        window.keys += "\u23ce";
        if (!roll->typed.empty())
            roll->value = fromDigits(roll->typed);
        roll->typed.clear();
    } else {
        return FALSE;
    }
    gtk_label_set_text(GTK_LABEL(gtk_bin_get_child(GTK_BIN(widget))),
                       roll->typed.empty() ? roll->value.c_str() : roll->typed.c_str());
    writeState();
    return TRUE;
}

GtkWidget* rollField(Roll& roll, const char* name) {
    if (!window.typedRolls) {
        roll.widget = gtk_entry_new();
        gtk_entry_set_text(GTK_ENTRY(roll.widget), roll.value.c_str());
        gtk_entry_set_width_chars(GTK_ENTRY(roll.widget), 10);
        g_signal_connect(roll.widget, "changed", G_CALLBACK(entryChanged), nullptr);
    } else {
        // A focusable display that reads keys itself and offers nothing to write through.
        roll.widget = gtk_event_box_new();
        gtk_container_add(GTK_CONTAINER(roll.widget), gtk_label_new(roll.value.c_str()));
        gtk_widget_set_can_focus(roll.widget, TRUE);
        gtk_widget_add_events(roll.widget, GDK_KEY_PRESS_MASK);
        g_signal_connect(roll.widget, "key-press-event", G_CALLBACK(keyPressed), nullptr);
        AtkObject* accessible = gtk_widget_get_accessible(roll.widget);
        atk_object_set_role(accessible, ATK_ROLE_ENTRY);
        atk_object_set_name(accessible, name);
    }
    return roll.widget;
}

// The next whole line already read from the control pipe, or nothing.
std::optional<std::string> takeLine() {
    const auto end = window.controlBuffer.find('\n');
    if (end == std::string::npos)
        return std::nullopt;
    std::string line = window.controlBuffer.substr(0, end);
    window.controlBuffer.erase(0, end + 1);
    while (!line.empty() && line.back() == '\r')
        line.pop_back();
    return line;
}

// Reads what the pipe holds, waiting for something when it is empty; false at its end.
bool readMore() {
    char chunk[256];
    const ssize_t got = ::read(window.controlFd, chunk, sizeof chunk);
    if (got <= 0)
        return false;
    window.controlBuffer.append(chunk, static_cast<std::size_t>(got));
    return true;
}

// Freezes the whole window (no event, no accessibility request is served) until "release".
void hold() {
    if (window.controlFd < 0)
        return;
    window.held = true;
    writeState();
    bool released = false;
    while (!released) {
        while (auto line = takeLine())
            released = released || *line == "release";
        if (!released && !readMore())
            break;
    }
    window.held = false;
    writeState();
}

gboolean otherKeyPressed(GtkWidget*, GdkEventKey* event, gpointer) {
    const guint32 character = gdk_keyval_to_unicode(event->keyval);
    if (character >= '0' && character <= '9')
        window.otherKeys += static_cast<char>(character);
    else if (event->keyval == GDK_KEY_Return || event->keyval == GDK_KEY_KP_Enter)
        window.otherKeys += "\u23ce";
    writeState();
    return FALSE;
}

void activeChanged(GObject*, GParamSpec*, gpointer) {
    writeState();
    // The second window keeps the focus, as a program the user works in would.
    if (window.other != nullptr && window.top != nullptr &&
        gtk_window_is_active(GTK_WINDOW(window.top)))
        gtk_window_present(GTK_WINDOW(window.other));
}

void openOther() {
    if (window.other != nullptr)
        return;
    window.other = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window.other), "Another Program");
    GtkWidget* field = gtk_entry_new();
    gtk_container_add(GTK_CONTAINER(window.other), field);
    g_signal_connect(field, "key-press-event", G_CALLBACK(otherKeyPressed), nullptr);
    g_signal_connect(window.other, "notify::is-active", G_CALLBACK(activeChanged), nullptr);
    gtk_window_set_accept_focus(GTK_WINDOW(window.top), FALSE);
    gtk_widget_show_all(window.other);
    gtk_window_present(GTK_WINDOW(window.other));
}

gboolean controlReadable(GIOChannel*, GIOCondition, gpointer) {
    if (!readMore())
        return FALSE;
    while (auto line = takeLine()) {
        const std::string& text = *line;
        if (text.rfind("counter ", 0) == 0) {
            if (auto item = window.modeItems.find(text.substr(8)); item != window.modeItems.end())
                gtk_menu_item_activate(GTK_MENU_ITEM(item->second));
        } else if (text == "hold") {
            hold();
        } else if (text == "other") {
            openOther();
        }
    }
    return TRUE;
}

void watchControl(const char* path) {
    // Opened read-write, so the pipe never reports its end when a writer closes.
    window.controlFd = ::open(path, O_RDWR | O_CLOEXEC);
    if (window.controlFd < 0) {
        std::fprintf(stderr, "cannot open %s\n", path);
        return;
    }
    GIOChannel* channel = g_io_channel_unix_new(window.controlFd);
    g_io_add_watch(channel, G_IO_IN, controlReadable, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
    // What the accessibility interface reports as the application's name: the desktop
    // application identifier, the counterpart of the bundle identifier the agent looks for.
    g_set_prgname("com.avid.ProTools");
    g_set_application_name("Pro Tools");
    gtk_init(&argc, &argv);

    const char* control = nullptr;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        const bool hasValue = i + 1 < argc;
        if (option == "--state" && hasValue) {
            window.statePath = argv[++i];
        } else if (option == "--without" && hasValue) {
            window.without.insert(argv[++i]);
        } else if (option == "--typed-rolls") {
            window.typedRolls = true;
        } else if (option == "--hold-changes") {
            window.holdChanges = true;
        } else if (option == "--many-entries" && hasValue) {
            window.manyEntries = std::stoi(argv[++i]);
        } else if (option == "--deep-menu" && hasValue) {
            window.deepMenu = std::stoi(argv[++i]);
        } else if (option == "--loop-menu") {
            window.loopMenu = true;
        } else if (option == "--control" && hasValue) {
            control = argv[++i];
        } else {
            std::fprintf(stderr, "velmora-standin-daw: unknown option %s\n", option.c_str());
            return 2;
        }
    }
    if (window.statePath.empty()) {
        std::fprintf(stderr, "velmora-standin-daw: --state FILE is needed\n");
        return 2;
    }

    GtkWidget* top = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    window.top = top;
    g_signal_connect(top, "notify::is-active", G_CALLBACK(activeChanged), nullptr);
    gtk_window_set_title(GTK_WINDOW(top), "Edit: Session");
    gtk_window_set_default_size(GTK_WINDOW(top), 520, 160);
    g_signal_connect(top, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

    GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 6);
    gtk_container_add(GTK_CONTAINER(top), column);
    gtk_box_pack_start(GTK_BOX(column), menuBar(), FALSE, FALSE, 0);

    window.counterDisplay = gtk_label_new("");
    showCounter();
    gtk_box_pack_start(GTK_BOX(column), window.counterDisplay, FALSE, FALSE, 6);

    GtkWidget* transport = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
    gtk_container_set_border_width(GTK_CONTAINER(transport), 8);
    gtk_box_pack_start(GTK_BOX(transport), gtk_label_new("Pre-Roll"), FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(transport), rollField(window.rolls[0], "pre-roll amount"), FALSE,
                       FALSE, 0);
    gtk_box_pack_start(GTK_BOX(transport), gtk_label_new("Post-Roll"), FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(transport), rollField(window.rolls[1], "post-roll amount"), FALSE,
                       FALSE, 0);
    gtk_box_pack_start(GTK_BOX(column), transport, FALSE, FALSE, 0);

    gtk_widget_show_all(top);
    if (control != nullptr)
        watchControl(control);

    window.loading = false;
    writeState();
    std::printf("ready\n");
    std::fflush(stdout);
    gtk_main();
    return 0;
}
