#include "platform/linux/linux_platform.hpp"

#include <signal.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/linux/asio_network.hpp"
#include "platform/linux/fallback_backends.hpp"
#include "platform/linux/jack_midi.hpp"
#include "platform/linux/linux_accessibility.hpp"
#include "platform/linux/log_status_bar.hpp"
#include "platform/linux/plist_defaults.hpp"
#include "platform/linux/posix_files.hpp"
#include "platform/linux/posix_processes.hpp"
#include "platform/linux/stderr_log.hpp"
#include "platform/linux/terminal_alerts.hpp"
#include "platform/linux/terminal_log.hpp"
#include "platform/linux/terminal_status_bar.hpp"
#include "platform/linux/thread_sleeper.hpp"
#include "platform/linux/xdg_workspace.hpp"

namespace platform::linux_backend {
namespace {

// A closed stderr pipe or terminal must cost a log line, not the process: writes there fail
// with EPIPE instead. Done before anything can write.
bool ignoreBrokenPipes() {
    return ::signal(SIGPIPE, SIG_IGN) != SIG_ERR;
}

std::string searchPath() {
    const char* path = std::getenv("PATH");
    return path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
}

// Without a home folder nothing can be kept across launches; the IDs are then chosen afresh.
std::unique_ptr<Defaults> userDefaults() {
    const auto path = defaultsPath(std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME"));
    if (!path)
        return std::make_unique<NoDefaults>();
    return std::make_unique<PlistDefaults>(*path);
}

}  // namespace

LinuxPlatform::LinuxPlatform()
    : brokenPipesIgnored_(ignoreBrokenPipes()),
      terminal(TerminalScreen::open(mainQueue, STDIN_FILENO, STDOUT_FILENO)),
      log(terminal ? std::unique_ptr<Log>(std::make_unique<TerminalLog>(*terminal))
                   : std::make_unique<StderrLog>()),
      network(std::make_unique<AsioNetwork>(queue)),
      // The DAW's bytes are handed to the relay on the network queue, where they are sent.
      midi(std::make_unique<JackMidi>(*log, queue.context())),
      defaults(userDefaults()),
      accessibility(std::make_unique<LinuxAccessibility>()),
      sleeper(std::make_unique<ThreadSleeper>()),
      statusBar(terminal
                    ? std::unique_ptr<StatusBar>(std::make_unique<TerminalStatusBar>(*terminal))
                    : std::make_unique<LogStatusBar>(*log, mainQueue)),
      // Without a terminal nobody can answer, which counts as no consent.
      alerts(terminal ? std::unique_ptr<Alerts>(std::make_unique<TerminalAlerts>(*terminal))
                      : std::make_unique<NoAlerts>()),
      files(std::make_unique<PosixFiles>()),
      processes(std::make_unique<PosixProcesses>()),
      workspace(std::make_unique<XdgWorkspace>(*processes, searchPath())),
      quitSignals(std::make_unique<QuitSignals>(signalQueue.context(), [this] {
          if (terminal)
              terminal->quitting();
          quit();
      })) {
    if (terminal)
        TerminalScreen::restoreOnFatalSignals();
}

LinuxPlatform::~LinuxPlatform() {
    shutdown();
}

void LinuxPlatform::run() {
    mainQueue.run();
}

void LinuxPlatform::quit() {
    mainQueue.context().stop();
}

void LinuxPlatform::shutdown() {
    signalQueue.stop();
    queue.stop();
    axQueue.stop();
    mainQueue.stop();
}

}  // namespace platform::linux_backend
