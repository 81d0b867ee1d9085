#include "platform/linux/linux_platform.hpp"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>

#include "platform/linux/atspi/accessibility_settings.hpp"
#include "platform/linux/atspi/atspi_accessibility.hpp"
#include "platform/linux/fallback_backends.hpp"
#include "platform/linux/files/bundle_location.hpp"
#include "platform/linux/files/plist_defaults.hpp"
#include "platform/linux/files/posix_files.hpp"
#include "platform/linux/files/user_folders.hpp"
#include "platform/linux/jack/jack_midi.hpp"
#include "platform/linux/journal/system_log.hpp"
#include "platform/linux/linux_accessibility.hpp"
#include "platform/linux/log/routed_log.hpp"
#include "platform/linux/log/stderr_log.hpp"
#include "platform/linux/net/asio_network.hpp"
#include "platform/linux/processes/posix_processes.hpp"
#include "platform/linux/processes/xdg_workspace.hpp"
#include "platform/linux/queues/thread_sleeper.hpp"
#include "platform/linux/status/fallback_status_bar.hpp"
#include "platform/linux/status/log_status_bar.hpp"
#include "platform/linux/status/notifying_status_bar.hpp"
#include "platform/linux/terminal/terminal_alerts.hpp"
#include "platform/linux/terminal/terminal_log.hpp"
#include "platform/linux/terminal/terminal_status_bar.hpp"

namespace platform::linux_backend {
namespace {

// A closed stderr pipe or terminal must cost a log line, not the process: writes there fail
// with EPIPE instead. Done before anything can write.
bool ignoreBrokenPipes() {
    return ::signal(SIGPIPE, SIG_IGN) != SIG_ERR;
}

// The agent's own windows stay off the accessibility bus: GTK's accessibility bridge would
// otherwise talk to that bus on the main thread, and list the agent among the applications the
// DAW is looked for in. Done before GTK starts.
bool keepToolkitOffAccessibilityBus() {
    return ::setenv("NO_AT_BRIDGE", "1", 1) == 0;
}

std::string searchPath() {
    const char* path = std::getenv("PATH");
    return path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
}

// Without a home folder nothing can be kept across launches; the IDs are then chosen afresh.
std::unique_ptr<Defaults> userDefaults() {
    const auto path = defaultsPath(userFolders().config);
    if (!path)
        return std::make_unique<NoDefaults>();
    return std::make_unique<PlistDefaults>(*path);
}

// The desktop module is loaded only here, so an agent without a graphical session maps none of
// the toolkit.
std::unique_ptr<Desktop> desktopFor(const SessionFacts& facts, std::string& whyNot) {
    if (chooseSurface(facts) != Surface::desktop)
        return nullptr;
    return openDesktop(whyNot);
}

std::string currentDesktop() {
    const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
    return desktop != nullptr ? desktop : "";
}

std::unique_ptr<RoutedLog> logFor(TerminalScreen* terminal, Surface surface,
                                  const SessionFacts& facts) {
    if (terminal != nullptr)
        return std::make_unique<RoutedLog>(std::make_unique<TerminalLog>(*terminal));
    std::unique_ptr<Log> log;
    if (chooseLogSink(surface, facts) == LogSink::system)
        log = SystemLog::open();
    if (!log)
        log = std::make_unique<StderrLog>();
    return std::make_unique<RoutedLog>(std::move(log));
}

std::string iconFolder() {
    return runningBundle().bundlePath + "/Contents/Resources/icons";
}

// The terminal taken over once the desktop has nowhere to show the menu: the log lines go above
// the menu there until it is given back.
class LateTerminalBar final : public StatusBar {
  public:
    LateTerminalBar(std::unique_ptr<TerminalScreen> screen, RoutedLog& log)
        : screen_(std::move(screen)), terminalLog_(*screen_), bar_(*screen_), log_(log) {
        TerminalScreen::restoreOnFatalSignals();
        log_.routeTo(&terminalLog_);
    }
    ~LateTerminalBar() override { log_.routeTo(nullptr); }

    std::unique_ptr<StatusItem> statusItem(ActionHandler chosen) override {
        return bar_.statusItem(std::move(chosen));
    }

  private:
    std::unique_ptr<TerminalScreen> screen_;
    TerminalLog terminalLog_;
    TerminalStatusBar bar_;
    RoutedLog& log_;
};

// Where the desktop's status item goes when no panel shows it. Neither the terminal nor the log
// is seen by a user at the desktop, so desktop notifications go with them.
class DesktopPlaces final : public StatusPlaces {
  public:
    DesktopPlaces(Desktop& desktop, bool terminal, RoutedLog& log)
        : desktop_(desktop),
          terminal_(terminal),
          log_(log),
          notifier_(desktop.notifier(iconFolder() + "/velmora-waiting.svg", log)) {}

    bool trayPresent() override { return desktop_.trayPresent(); }
    bool terminalPresent() override { return terminal_; }

    std::unique_ptr<StatusBar> open(StatusPlace place) override {
        switch (place) {
            case StatusPlace::tray:
                return desktop_.trayBar(iconFolder());
            case StatusPlace::terminal:
                if (auto screen =
                        TerminalScreen::open(desktop_.mainQueue(), STDIN_FILENO, STDOUT_FILENO))
                    return notifying(std::make_unique<LateTerminalBar>(std::move(screen), log_));
                return nullptr;
            case StatusPlace::log:
                return notifying(std::make_unique<LogStatusBar>(log_, desktop_.mainQueue()));
            case StatusPlace::panel:
                break;
        }
        return nullptr;
    }

  private:
    std::unique_ptr<StatusBar> notifying(std::unique_ptr<StatusBar> bar) {
        return std::make_unique<NotifyingStatusBar>(std::move(bar), *notifier_, currentDesktop());
    }

    Desktop& desktop_;
    const bool terminal_;
    RoutedLog& log_;
    std::unique_ptr<Notifier> notifier_;
};

// How long the status item waits for a panel before it shows elsewhere. The tests that start
// the built program set VELMORA_TEST_PANEL_GRACE_MS to wait less for a panel that is never
// coming; nothing else sets it. Read once, at start; it can only shorten the wait.
Duration panelGrace() {
    constexpr Duration standard = FallbackStatusBar::defaultGrace;
    const char* given = std::getenv("VELMORA_TEST_PANEL_GRACE_MS");
    if (given == nullptr || *given < '0' || *given > '9')
        return standard;
    char* end = nullptr;
    errno = 0;
    const long long milliseconds = std::strtoll(given, &end, 10);
    if (errno != 0 || *end != '\0')
        return standard;
    return std::min<Duration>(std::chrono::milliseconds(milliseconds), standard);
}

std::unique_ptr<StatusBar> statusBarFor(Desktop* desktop, TerminalScreen* terminal, RoutedLog& log,
                                        Queue& mainQueue, const SessionFacts& facts) {
    if (desktop != nullptr) {
        return std::make_unique<FallbackStatusBar>(
            desktop->statusBar(iconFolder(), log),
            std::make_unique<DesktopPlaces>(*desktop, facts.terminal, log), desktop->mainQueue(),
            log, panelGrace());
    }
    if (terminal != nullptr)
        return std::make_unique<TerminalStatusBar>(*terminal);
    return std::make_unique<LogStatusBar>(log, mainQueue);
}

// The session's dialogs, which it keeps so that quitting can close one that is open.
class SessionAlerts final : public Alerts {
  public:
    explicit SessionAlerts(Desktop& session) : session_(session) {}
    void activate() override { session_.alerts().activate(); }
    std::optional<std::size_t> runModal(const Alert& alert) override {
        return session_.alerts().runModal(alert);
    }

  private:
    Desktop& session_;
};

std::unique_ptr<Alerts> alertsFor(Desktop* desktop, TerminalScreen* terminal) {
    if (desktop != nullptr)
        return std::make_unique<SessionAlerts>(*desktop);
    if (terminal != nullptr)
        return std::make_unique<TerminalAlerts>(*terminal);
    // Without a terminal nobody can answer, which counts as no consent.
    return std::make_unique<NoAlerts>();
}

}  // namespace

LinuxPlatform::LinuxPlatform()
    : brokenPipesIgnored_(ignoreBrokenPipes()),
      toolkitOffAccessibilityBus_(keepToolkitOffAccessibilityBus()),
      facts_(sessionFacts()),
      desktop(desktopFor(facts_, noDesktop_)),
      terminal(desktop ? nullptr : TerminalScreen::open(mainQueue, STDIN_FILENO, STDOUT_FILENO)),
      log(logFor(terminal.get(), surface(), facts_)),
      network(std::make_unique<AsioNetwork>(queue)),
      // The DAW's bytes are handed to the relay on the network queue, where they are sent.
      midi(std::make_unique<JackMidi>(*log, queue.context())),
      defaults(userDefaults()),
      accessibility(accessibilityFor(facts_)),
      sleeper(std::make_unique<ThreadSleeper>()),
      statusBar(statusBarFor(desktop.get(), terminal.get(), *log, mainQueue, facts_)),
      alerts(alertsFor(desktop.get(), terminal.get())),
      files(std::make_unique<PosixFiles>()),
      processes(std::make_unique<PosixProcesses>()),
      workspace(std::make_unique<AccessibilitySettingsWorkspace>(
          std::make_unique<XdgWorkspace>(*processes, searchPath()), *processes, *log, searchPath(),
          accessibilitySwitch())),
      quitSignals(std::make_unique<QuitSignals>(signalQueue.context(), [this] {
          if (terminal)
              terminal->quitting();
          quit();
      })) {
    if (terminal)
        TerminalScreen::restoreOnFatalSignals();
    if (!noDesktop_.empty()) {
        log->line("No panel item or dialogs: " + noDesktop_ +
                  (terminal ? "; the menu is on the terminal" : "; the menu goes to this log"));
    }
}

std::unique_ptr<Accessibility> LinuxPlatform::accessibilityFor(const SessionFacts& facts) {
    // Without a session bus there is no accessibility bus to find.
    if (!facts.sessionBus)
        return std::make_unique<LinuxAccessibility>();
    auto atspi =
        std::make_unique<AtspiAccessibility>(axQueue, axQueue.context(), [this](bool fromMenu) {
            if (!accessibilityOffer_.take(fromMenu))
                return;
            main().post([this] {
                if (auto* on = accessibilitySwitch())
                    offerToEnableAccessibility(*alerts, *log, *on);
                accessibilityOffer_.finished();
            });
        });
    return atspi;
}

AccessibilitySwitch* LinuxPlatform::accessibilitySwitch() {
    auto* atspi = dynamic_cast<AtspiAccessibility*>(accessibility.get());
    return atspi != nullptr ? &atspi->accessibilitySwitch() : nullptr;
}

LinuxPlatform::~LinuxPlatform() {
    shutdown();
}

Queue& LinuxPlatform::main() {
    if (desktop)
        return desktop->mainQueue();
    return mainQueue;
}

Surface LinuxPlatform::surface() const {
    if (desktop)
        return Surface::desktop;
    return terminal ? Surface::terminal : Surface::log;
}

void LinuxPlatform::run() {
    if (desktop)
        desktop->run();
    else
        mainQueue.run();
}

void LinuxPlatform::quit() {
    if (desktop)
        desktop->quit();
    else
        mainQueue.context().stop();
}

void LinuxPlatform::shutdown() {
    signalQueue.stop();
    queue.stop();
    axQueue.stop();
    mainQueue.stop();
    if (desktop)
        desktop->stop();
}

}  // namespace platform::linux_backend
