// Keeps a test's Xvfb answering new clients. On our test machines (Xvfb 21.1.7, Linux 6.18)
// about one new connection in forty is accepted and then left unread: its 12 bytes of
// connection setup sit in the socket and the server sleeps until another client wakes it, so
// XOpenDisplay waits for ever. Measured with short xdotool clients against fresh Xvfbs: 4 of
// 160 waited out a 10 s limit; with this program beside them, none of 200 took over 2 s.
// It holds one connection and makes a round trip every 100 ms, which wakes the server.
// Runs until SIGTERM, or until the display goes.

#include <X11/Xlib.h>

#include <csignal>
#include <cstdio>
#include <ctime>

namespace {

volatile std::sig_atomic_t stopping = 0;

void stop(int) {
    stopping = 1;
}

}  // namespace

int main() {
    std::signal(SIGTERM, stop);
    std::signal(SIGINT, stop);
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::fprintf(stderr, "velmora-x-waker: cannot open the display\n");
        return 1;
    }
    const timespec interval{0, 100'000'000};
    while (stopping == 0) {
        XSync(display, False);
        nanosleep(&interval, nullptr);
    }
    XCloseDisplay(display);
    return 0;
}
