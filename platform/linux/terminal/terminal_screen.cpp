#include "platform/linux/terminal/terminal_screen.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>

#include "platform/linux/terminal/polling_write.hpp"
#include "platform/linux/terminal/terminal_layout.hpp"
#include "platform/printable.hpp"

namespace platform::linux_backend {
namespace {

constexpr std::string_view showCursor = "\x1b[?25h";
constexpr std::string_view hideCursor = "\x1b[?25l";
// At the start and the end, how long a write may wait for a terminal that takes nothing.
constexpr auto lastWriteTime = std::chrono::milliseconds(500);

// What a crash or exit() needs to give the terminal back: only async-signal-safe calls use it.
// There is one terminal per process, so one record is enough.
struct EmergencyRestore {
    std::atomic<bool> armed{false};
    int input = -1;
    int output = -1;
    termios saved{};
};
EmergencyRestore emergency;

void restoreInEmergency() {
    if (!emergency.armed.exchange(false))
        return;
    ::tcsetattr(emergency.input, TCSANOW, &emergency.saved);
    const char text[] = "\x1b[0m\x1b[?25h\r\n";
    static_cast<void>(::write(emergency.output, text, sizeof text - 1));
}

void fatalSignal(int signal) {
    restoreInEmergency();
    // The handler was reset to the default on entry; raising again ends the process as the
    // signal would have.
    ::raise(signal);
}

// The terminal behind `fd` opened once more, for writing without blocking; -1 when it cannot be.
// A descriptor of our own, so that the shell sharing `fd` never sees the flag.
int openWithoutBlocking(int fd) {
    char name[256];
    if (::ttyname_r(fd, name, sizeof name) != 0)
        return -1;
    return ::open(name, O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
}

// Keys that only ask for the menu to be drawn again: Ctrl-L, and Ctrl-Q, which a user who
// pressed Ctrl-S expects to bring the output back.
bool asksForRedraw(std::string_view key) {
    return key == "\x0c" || key == "\x11";
}

// Length of the escape sequence at the start of `bytes`: CSI (ESC [ ... final byte), SS3
// (ESC O x), ESC with one more key (Alt), or a lone ESC.
std::size_t escapeLength(std::string_view bytes) {
    if (bytes.size() < 2)
        return bytes.size();
    if (bytes[1] == 'O')
        return std::min<std::size_t>(3, bytes.size());
    if (bytes[1] != '[')
        return 2;
    std::size_t i = 2;
    while (i < bytes.size() && (bytes[i] < 0x40 || bytes[i] > 0x7E))
        ++i;
    return std::min(i + 1, bytes.size());
}

// Splits what one read gave into keys: one UTF-8 character each, except that an escape
// sequence (an arrow, a function key) stays whole so it can be told from a lone Escape.
std::vector<std::string> splitKeys(std::string_view bytes) {
    std::vector<std::string> keys;
    while (!bytes.empty()) {
        std::size_t length = 1;
        const auto lead = static_cast<unsigned char>(bytes.front());
        if (lead == 0x1b) {
            length = escapeLength(bytes);
        } else if (lead >= 0xC0) {
            length = std::min<std::size_t>(lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2, bytes.size());
        }
        keys.emplace_back(bytes.substr(0, length));
        bytes.remove_prefix(length);
    }
    return keys;
}

}  // namespace

std::unique_ptr<TerminalScreen> TerminalScreen::open(Queue& mainQueue, int input, int output) {
    if (::isatty(input) != 1 || ::isatty(output) != 1)
        return nullptr;
    // A program started in the background would be stopped as soon as it touched its
    // controlling terminal. (A terminal that is not ours has no foreground for us: -1.)
    const pid_t foreground = ::tcgetpgrp(input);
    if (foreground > 0 && foreground != ::getpgrp())
        return nullptr;
    termios saved{};
    if (::tcgetattr(input, &saved) != 0)
        return nullptr;
    termios keys = saved;
    keys.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    keys.c_cc[VMIN] = 1;
    keys.c_cc[VTIME] = 0;
    // Ctrl-Z would stop us with echo off; Ctrl-C stays and quits through SIGINT.
    keys.c_cc[VSUSP] = _POSIX_VDISABLE;
    // Ctrl-S would stop the terminal's output, and with it anything that writes there.
    keys.c_iflag &= ~static_cast<tcflag_t>(IXON);
    if (::tcsetattr(input, TCSANOW, &keys) != 0)
        return nullptr;

    std::unique_ptr<TerminalScreen> screen(new TerminalScreen(mainQueue, input, output, saved));
    if (screen->wake_[0] < 0) {
        ::tcsetattr(input, TCSANOW, &saved);
        return nullptr;
    }
    emergency.input = input;
    emergency.output = screen->drawOutput_;
    emergency.saved = saved;
    emergency.armed = true;
    static const bool atExit = [] { return std::atexit(restoreInEmergency) == 0; }();
    static_cast<void>(atExit);
    const auto giveUp = std::chrono::steady_clock::now() + lastWriteTime;
    static_cast<void>(writePolling(screen->drawOutput_, hideCursor,
                                   [giveUp] { return std::chrono::steady_clock::now() < giveUp; }));
    screen->reader_ = std::thread([raw = screen.get()] { raw->readKeys(); });
    screen->drawer_ = std::thread([raw = screen.get()] { raw->drawLoop(); });
    return screen;
}

TerminalScreen::TerminalScreen(Queue& mainQueue, int input, int output, const termios& saved)
    : mainQueue_(mainQueue),
      input_(input),
      output_(output),
      drawOutput_(openWithoutBlocking(output)),
      saved_(saved),
      self_(std::make_shared<TerminalScreen*>(this)) {
    if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0)
        wake_[0] = wake_[1] = -1;
    if (drawOutput_ < 0)
        drawOutput_ = output_;
}

TerminalScreen::~TerminalScreen() {
    restore();
    self_.reset();
    for (const int fd : wake_) {
        if (fd >= 0)
            ::close(fd);
    }
    if (drawOutput_ != output_)
        ::close(drawOutput_);
}

void TerminalScreen::restoreOnFatalSignals() {
    struct sigaction action {};
    action.sa_handler = fatalSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = static_cast<int>(SA_RESETHAND);
    for (const int signal : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGQUIT})
        ::sigaction(signal, &action, nullptr);
}

void TerminalScreen::showMenu(std::string title, std::string toolTip, std::vector<MenuLine> lines) {
    std::lock_guard lock(mutex_);
    title_ = std::move(title);
    toolTip_ = std::move(toolTip);
    lines_ = std::move(lines);
    redrawLocked();
}

void TerminalScreen::setMenuHandler(std::function<void(MenuAction)> chosen) {
    chosen_ = std::move(chosen);
}

std::optional<std::size_t> TerminalScreen::ask(const Alert& alert) {
    std::unique_lock lock(mutex_);
    if (inputClosed_ || quitting_ || restored_)
        return std::nullopt;
    alert_ = alert;
    answer_.reset();
    redrawLocked();
    answered_.wait(lock, [this] { return answer_.has_value(); });
    const std::optional<std::size_t> answer = *answer_;
    alert_.reset();
    answer_.reset();
    redrawLocked();
    return answer;
}

void TerminalScreen::printAbove(std::string_view line) {
    std::string shown = printable(line);
    std::lock_guard lock(mutex_);
    if (waitingLines_.size() >= maxWaitingLines) {
        ++droppedLines_;
        return;
    }
    waitingLines_.push_back(std::move(shown));
    redrawLocked();
}

void TerminalScreen::quitting() {
    std::lock_guard lock(mutex_);
    quitting_ = true;
    if (alert_ && !answer_) {
        answer_ = std::optional<std::size_t>{};
        answered_.notify_all();
    }
}

void TerminalScreen::restore() {
    {
        std::lock_guard lock(mutex_);
        if (restoring_)
            return;
        restoring_ = true;
        quitting_ = true;
        if (alert_ && !answer_) {
            answer_ = std::optional<std::size_t>{};
            answered_.notify_all();
        }
        stopDrawing_ = true;
        drawWanted_.notify_all();
    }
    if (drawer_.joinable())
        drawer_.join();
    std::string last;
    {
        std::lock_guard lock(mutex_);
        // The last log lines still go out; the menu does not.
        last = eraseLocked();
        last += takeWaitingLinesLocked();
        restored_ = true;
        emergency.armed = false;
    }
    last += showCursor;
    const auto giveUp = std::chrono::steady_clock::now() + lastWriteTime;
    static_cast<void>(writePolling(drawOutput_, last,
                                   [giveUp] { return std::chrono::steady_clock::now() < giveUp; }));
    ::tcsetattr(input_, TCSANOW, &saved_);
    if (reader_.joinable()) {
        static_cast<void>(::write(wake_[1], "x", 1));
        reader_.join();
    }
}

void TerminalScreen::readKeys() {
    char buffer[256];
    for (;;) {
        pollfd watched[2] = {{input_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (::poll(watched, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (watched[1].revents != 0)
            return;
        if ((watched[0].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) == 0)
            continue;
        const ssize_t got = ::read(input_, buffer, sizeof buffer);
        if (got < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (got <= 0)
            break;
        keysRead(std::string_view(buffer, static_cast<std::size_t>(got)));
    }
    // The terminal's input is gone: nobody can answer an alert any more.
    std::lock_guard lock(mutex_);
    inputClosed_ = true;
    if (alert_ && !answer_) {
        answer_ = std::optional<std::size_t>{};
        answered_.notify_all();
    }
}

void TerminalScreen::keysRead(std::string_view bytes) {
    for (const std::string& key : splitKeys(bytes)) {
        std::unique_lock lock(mutex_);
        if (asksForRedraw(key)) {
            redrawLocked();
            continue;
        }
        if (alert_) {
            if (answer_)
                continue;  // answered already; the rest of the typing is dropped
            const std::size_t buttons = std::max<std::size_t>(alert_->buttons.size(), 1);
            const AlertKey meaning = alertKey(key, buttons);
            if (meaning.kind == AlertKey::Kind::chosen) {
                answer_ = std::optional<std::size_t>{meaning.button};
                answered_.notify_all();
            } else if (meaning.kind == AlertKey::Kind::dismissed) {
                answer_ = std::optional<std::size_t>{};
                answered_.notify_all();
            }
            continue;
        }
        lock.unlock();
        mainQueue_.post([weak = std::weak_ptr<TerminalScreen*>(self_), key] {
            if (const auto self = weak.lock())
                (*self)->keyPressed(key);
        });
    }
}

void TerminalScreen::keyPressed(const std::string& key) {
    std::optional<MenuAction> action;
    {
        std::lock_guard lock(mutex_);
        // The lines as they are now: "a" does nothing once the accessibility line is gone.
        for (const MenuLine& line : lines_) {
            if (!menuKey(line).empty() && menuKey(line) == key)
                action = line.action;
        }
    }
    if (action && chosen_)
        chosen_(*action);
}

std::size_t TerminalScreen::columns() const {
    winsize size{};
    if (::ioctl(output_, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
    return 80;
}

std::string TerminalScreen::eraseLocked() {
    if (restored_ || drawnRows_ == 0)
        return "";
    std::string out = "\r";
    if (drawnRows_ > 1)
        out += "\x1b[" + std::to_string(drawnRows_ - 1) + "A";
    out += "\x1b[J";
    drawnRows_ = 0;
    return out;
}

std::string TerminalScreen::drawLocked() {
    // Before the first menu there is nothing to draw, unless an alert is waiting.
    if (restored_ || (title_.empty() && lines_.empty() && !alert_))
        return "";
    const std::size_t width = columns();
    std::vector<std::string> rows = menuRows(title_, toolTip_, lines_, width);
    if (alert_) {
        // The title stays, so the state can still be seen; the alert takes the menu's place.
        rows.resize(1);
        rows.emplace_back();
        for (std::string& row : alertRows(*alert_, width))
            rows.push_back(std::move(row));
    }
    std::string out;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (i > 0)
            out += "\r\n";
        out += rows[i];
    }
    drawnRows_ = rows.size();
    return out;
}

std::string TerminalScreen::takeWaitingLinesLocked() {
    std::string out;
    for (const std::string& line : waitingLines_) {
        out += line;
        out += "\r\n";
    }
    waitingLines_.clear();
    if (droppedLines_ > 0) {
        out += std::to_string(droppedLines_) +
               " log lines dropped: the terminal was not keeping up\r\n";
        droppedLines_ = 0;
    }
    return out;
}

void TerminalScreen::redrawLocked() {
    dirty_ = true;
    drawWanted_.notify_all();
}

void TerminalScreen::drawLoop() {
    std::unique_lock lock(mutex_);
    for (;;) {
        drawWanted_.wait(lock, [this] { return dirty_ || stopDrawing_; });
        if (stopDrawing_)
            return;
        // In this order: erasing needs the rows drawn last time, drawing replaces that count.
        std::string out = eraseLocked();
        out += takeWaitingLinesLocked();
        out += drawLocked();
        dirty_ = false;
        // Whatever changes while the terminal takes its time is drawn together next round.
        lock.unlock();
        static_cast<void>(writePolling(drawOutput_, out, [this] { return !stopDrawing_; }));
        lock.lock();
    }
}

}  // namespace platform::linux_backend
