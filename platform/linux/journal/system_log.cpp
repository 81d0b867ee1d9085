#include "platform/linux/journal/system_log.hpp"

#include <syslog.h>
#include <systemd/sd-journal.h>
#include <unistd.h>

#include <utility>

#include "platform/printable.hpp"

namespace platform::linux_backend {
namespace {

constexpr const char* programName = "Brisvane Velmora";
constexpr std::size_t lineBound = 256;

void toJournal(const std::string& text) {
    static_cast<void>(sd_journal_send("MESSAGE=%s", text.c_str(), "PRIORITY=%i", LOG_INFO,
                                      "SYSLOG_IDENTIFIER=%s", programName, nullptr));
}

void toSyslog(const std::string& text) {
    ::syslog(LOG_INFO, "%s", text.c_str());
}

}  // namespace

std::unique_ptr<SystemLog> SystemLog::open() {
    if (::access("/run/systemd/journal/socket", W_OK) == 0)
        return std::make_unique<SystemLog>(toJournal, lineBound);
    if (::access("/dev/log", W_OK) == 0) {
        ::openlog(programName, LOG_PID, LOG_USER);
        return std::make_unique<SystemLog>(toSyslog, lineBound);
    }
    return nullptr;
}

SystemLog::SystemLog(Writer writer, std::size_t capacity)
    : writer_(std::move(writer)), capacity_(capacity) {
    thread_ = std::thread([this] { write(); });
}

SystemLog::~SystemLog() {
    {
        std::lock_guard lock(mutex_);
        closing_ = true;
    }
    ready_.notify_one();
    thread_.join();
}

void SystemLog::line(std::string_view text) {
    std::string shown = printable(text);
    {
        std::lock_guard lock(mutex_);
        if (closing_)
            return;
        if (lines_.size() >= capacity_) {
            ++dropped_;
            return;
        }
        lines_.push_back(std::move(shown));
    }
    ready_.notify_one();
}

void SystemLog::write() {
    std::unique_lock lock(mutex_);
    while (true) {
        ready_.wait(lock, [this] { return closing_ || !lines_.empty(); });
        if (lines_.empty())
            return;  // closing, and everything written
        std::string text = std::move(lines_.front());
        lines_.pop_front();
        const std::size_t dropped = std::exchange(dropped_, 0);
        lock.unlock();
        if (dropped > 0)
            writer_(std::to_string(dropped) + " log lines dropped: the system log fell behind");
        writer_(text);
        lock.lock();
    }
}

}  // namespace platform::linux_backend
