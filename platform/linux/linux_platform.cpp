#include "platform/linux/linux_platform.hpp"

#include "platform/linux/linux_accessibility.hpp"
#include "platform/linux/log_status_bar.hpp"
#include "platform/linux/placeholder_backends.hpp"
#include "platform/linux/stderr_log.hpp"
#include "platform/linux/thread_sleeper.hpp"

namespace platform::linux_backend {

LinuxPlatform::LinuxPlatform()
    : log(std::make_unique<StderrLog>()),
      network(std::make_unique<NoNetwork>()),
      midi(std::make_unique<NoMidi>()),
      defaults(std::make_unique<NoDefaults>()),
      accessibility(std::make_unique<LinuxAccessibility>()),
      sleeper(std::make_unique<ThreadSleeper>()),
      statusBar(std::make_unique<LogStatusBar>(*log)),
      alerts(std::make_unique<NoAlerts>()),
      workspace(std::make_unique<NoWorkspace>()),
      files(std::make_unique<NoFiles>()),
      processes(std::make_unique<NoProcesses>()) {}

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
    queue.stop();
    axQueue.stop();
    mainQueue.stop();
}

}  // namespace platform::linux_backend
