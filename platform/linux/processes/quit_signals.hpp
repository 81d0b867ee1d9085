#pragma once

#include <asio/io_context.hpp>
#include <asio/signal_set.hpp>

#include <functional>

namespace platform::linux_backend {

// SIGINT, SIGTERM and SIGHUP quit the program the way the menu's Quit line does. The handler
// runs on the given context, which must not be the main queue's: the main thread may be waiting
// in an alert, and quitting has to reach it there.
class QuitSignals {
  public:
    QuitSignals(asio::io_context& context, std::function<void()> quit);
    QuitSignals(const QuitSignals&) = delete;
    QuitSignals& operator=(const QuitSignals&) = delete;
    ~QuitSignals();

  private:
    void wait();

    asio::signal_set signals_;
    std::function<void()> quit_;
};

}  // namespace platform::linux_backend
