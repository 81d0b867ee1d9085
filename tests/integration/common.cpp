#include "common.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace integration {

namespace {

// The user's own home folder, from the password database (tests change HOME for the agent).
std::string homeFolder() {
    const passwd* entry = ::getpwuid(::getuid());
    return entry != nullptr && entry->pw_dir != nullptr ? entry->pw_dir : "/tmp";
}

// Before any test of this process runs, when ctest says it has a JACK client.
[[maybe_unused]] const bool jackLockTaken = [] {
    const char* holds = std::getenv("VELMORA_TEST_HOLDS_JACK");
    if (holds != nullptr && std::string(holds) == "1")
        holdJackLock();
    return true;
}();

}  // namespace

void holdJackLock() {
    // The lock is the user's own (in their home folder, 0600, never through a link), so no
    // other user can hold it to stall the tests.
    static const int lock = [] {
        const std::string path = homeFolder() + "/.velmora-jack-tests.lock";
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd >= 0) {
            while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
            }
        }
        return fd;
    }();
    static_cast<void>(lock);
}

bool inCi() {
    const char* ci = std::getenv("CI");
    return ci != nullptr && std::string(ci) == "true";
}

std::string fileText(const std::string& path) {
    std::stringstream text;
    text << std::ifstream(path, std::ios::binary).rdbuf();
    return text.str();
}

bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit,
               std::chrono::milliseconds step) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(step);
    }
    return true;
}

}  // namespace integration
