// How long one menu rebuild holds the main thread when the session bus accepts the connection
// and never answers: the accessibility switch is read on the accessibility queue, so a rebuild
// only takes the last answer. Prints the longest and the median of 1,000 rebuilds.
//   build/default/bench/menu_rebuild_bench
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/status_menu.hpp"
#include "platform/linux/atspi/atspi_accessibility.hpp"
#include "platform/linux/queues/asio_queue.hpp"
#include "support/temporary_folder.hpp"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int rebuilds = 1000;

class NoItem final : public platform::StatusItem {
  public:
    bool hasButton() const override { return true; }
    void setTitle(const std::string&) override {}
    void setToolTip(const std::string&) override {}
    void setMenu(std::vector<platform::MenuLine> lines) override { kept = lines.size(); }
    std::size_t kept = 0;
};

}  // namespace

int main() {
    testing_support::TemporaryFolder folder;
    // A bus that takes connections into its backlog and never says a word.
    const std::string path = folder / "silent-bus";
    const int silent = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    if (::bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(silent, 16) != 0) {
        std::perror("silent bus");
        return 1;
    }
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + path).c_str(), 1);

    platform::linux_backend::AsioQueue axQueue("ax",
                                               platform::linux_backend::AsioQueue::Thread::own);
    platform::linux_backend::AtspiAccessibility ax(axQueue, axQueue.context(), [](bool) {});
    NoItem item;
    std::vector<double> taken;
    taken.reserve(rebuilds);
    for (int i = 0; i < rebuilds; ++i) {
        const auto start = Clock::now();
        const auto menu =
            app::statusMenu({std::string("iPad ") + std::to_string(i), true, std::nullopt,
                             ax.isProcessTrusted(), "Velmora", "1.0", std::nullopt});
        app::show(menu, item);
        taken.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::sort(taken.begin(), taken.end());
    std::printf(
        "menu rebuilds with a bus that never answers: %d, longest %.3f ms, median %.3f ms\n",
        rebuilds, taken.back(), taken[taken.size() / 2]);
    axQueue.stop();
    ::close(silent);
    return 0;
}
