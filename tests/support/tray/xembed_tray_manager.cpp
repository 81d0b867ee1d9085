// A minimal XEmbed system tray for tests and screenshots: owns _NET_SYSTEM_TRAY_S<screen>,
// embeds every icon that asks to dock in a row of its window, and prints one line per event on
// standard output: "tray 0x<window>" once it is the tray, "dock 0x<icon>" for each dock request,
// "gone 0x<icon>" when an icon is destroyed or taken out. Runs until SIGTERM or SIGINT, and
// then gives its icons back to the root window as a tray does, so that their windows outlive it.

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <poll.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr long requestDock = 0;
constexpr long embeddedNotify = 0;
constexpr int iconSize = 24;

volatile std::sig_atomic_t stopping = 0;

void stop(int) {
    stopping = 1;
}

int ignoreErrors(Display*, XErrorEvent*) {
    return 0;  // an icon may go before its requests are answered
}

void embed(Display* display, Window tray, Window icon, int slot, Atom xembed) {
    XSelectInput(display, icon, StructureNotifyMask);
    XReparentWindow(display, icon, tray, slot * iconSize, 0);
    XResizeWindow(display, icon, iconSize, iconSize);
    XEvent notify{};
    notify.xclient.type = ClientMessage;
    notify.xclient.window = icon;
    notify.xclient.message_type = xembed;
    notify.xclient.format = 32;
    notify.xclient.data.l[0] = CurrentTime;
    notify.xclient.data.l[1] = embeddedNotify;
    notify.xclient.data.l[3] = static_cast<long>(tray);
    notify.xclient.data.l[4] = 0;  // protocol version
    XSendEvent(display, icon, False, NoEventMask, &notify);
    XMapRaised(display, icon);
}

}  // namespace

int main() {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::fprintf(stderr, "tray: no display\n");
        return 1;
    }
    XSetErrorHandler(ignoreErrors);
    const int screen = DefaultScreen(display);
    const Window root = RootWindow(display, screen);
    const Window tray = XCreateSimpleWindow(display, root, 0, 0, 8 * iconSize, iconSize, 0,
                                            BlackPixel(display, screen), 0xd8d8d8);
    XStoreName(display, tray, "test tray");
    XSelectInput(display, tray, SubstructureNotifyMask | StructureNotifyMask);
    XMapWindow(display, tray);

    const std::string name = "_NET_SYSTEM_TRAY_S" + std::to_string(screen);
    const Atom selection = XInternAtom(display, name.c_str(), False);
    const Atom opcode = XInternAtom(display, "_NET_SYSTEM_TRAY_OPCODE", False);
    const Atom xembed = XInternAtom(display, "_XEMBED", False);
    const Atom orientation = XInternAtom(display, "_NET_SYSTEM_TRAY_ORIENTATION", False);
    const long horizontal = 0;
    XChangeProperty(display, tray, orientation, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&horizontal), 1);
    XSetSelectionOwner(display, selection, tray, CurrentTime);
    if (XGetSelectionOwner(display, selection) != tray) {
        std::fprintf(stderr, "tray: %s is taken\n", name.c_str());
        return 1;
    }
    // Icons already waiting for a tray learn of this one from the manager announcement.
    XEvent manager{};
    manager.xclient.type = ClientMessage;
    manager.xclient.window = root;
    manager.xclient.message_type = XInternAtom(display, "MANAGER", False);
    manager.xclient.format = 32;
    manager.xclient.data.l[0] = CurrentTime;
    manager.xclient.data.l[1] = static_cast<long>(selection);
    manager.xclient.data.l[2] = static_cast<long>(tray);
    XSendEvent(display, root, False, StructureNotifyMask, &manager);
    XFlush(display);
    std::printf("tray 0x%lx\n", tray);
    std::fflush(stdout);

    std::signal(SIGTERM, stop);
    std::signal(SIGINT, stop);
    std::vector<Window> icons;
    while (stopping == 0) {
        if (XPending(display) == 0) {
            pollfd connection{ConnectionNumber(display), POLLIN, 0};
            ::poll(&connection, 1, 100);
            continue;
        }
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == ClientMessage && event.xclient.message_type == opcode &&
            event.xclient.data.l[1] == requestDock) {
            const auto icon = static_cast<Window>(event.xclient.data.l[2]);
            std::printf("dock 0x%lx\n", icon);
            std::fflush(stdout);
            embed(display, tray, icon, static_cast<int>(icons.size()), xembed);
            icons.push_back(icon);
        } else if (event.type == DestroyNotify ||
                   (event.type == ReparentNotify && event.xreparent.parent != tray)) {
            const Window window =
                event.type == DestroyNotify ? event.xdestroywindow.window : event.xreparent.window;
            for (auto it = icons.begin(); it != icons.end(); ++it) {
                if (*it == window) {
                    std::printf("gone 0x%lx\n", window);
                    std::fflush(stdout);
                    icons.erase(it);
                    break;
                }
            }
        }
        XFlush(display);
    }
    for (const Window icon : icons) {
        XUnmapWindow(display, icon);
        XReparentWindow(display, icon, root, 0, 0);
    }
    XSync(display, False);
    XCloseDisplay(display);
    return 0;
}
