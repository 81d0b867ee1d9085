#include "platform/linux/terminal/terminal_log.hpp"

#include <chrono>
#include <ctime>
#include <string>

namespace platform::linux_backend {

void TerminalLog::line(std::string_view text) {
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[16];
    const std::size_t length = std::strftime(stamp, sizeof stamp, "%H:%M:%S ", &local);
    // The screen makes the whole line printable, so the text cannot move the cursor.
    screen_.printAbove(std::string(stamp, length) + std::string(text));
}

}  // namespace platform::linux_backend
