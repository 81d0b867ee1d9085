#include "platform/linux/processes/quit_signals.hpp"

#include <signal.h>

namespace platform::linux_backend {

QuitSignals::QuitSignals(asio::io_context& context, std::function<void()> quit)
    : signals_(context), quit_(std::move(quit)) {
    asio::error_code ignored;
    for (const int signal : {SIGINT, SIGTERM, SIGHUP})
        signals_.add(signal, ignored);
    wait();
}

QuitSignals::~QuitSignals() {
    asio::error_code ignored;
    signals_.cancel(ignored);
}

void QuitSignals::wait() {
    signals_.async_wait([this](const asio::error_code& error, int) {
        if (error)
            return;  // cancelled
        if (quit_)
            quit_();
        wait();
    });
}

}  // namespace platform::linux_backend
