#include "platform/linux/log/stderr_log.hpp"

#include <unistd.h>

#include <chrono>
#include <ctime>
#include <string>

#include "platform/printable.hpp"

namespace platform::linux_backend {

void StderrLog::line(std::string_view text) {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() %
        1000;
    std::tm local{};
    localtime_r(&seconds, &local);
    char stamp[40];
    const std::size_t length = std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    std::string out(stamp, length);
    char fraction[8];
    std::snprintf(fraction, sizeof fraction, ".%03d", static_cast<int>(millis));
    out += fraction;
    out += " Brisvane Velmora[" + std::to_string(getpid()) + "] ";
    out += printable(text);
    out += '\n';

    writer_.write(std::move(out));
}

}  // namespace platform::linux_backend
