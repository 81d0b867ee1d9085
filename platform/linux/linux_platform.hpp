#pragma once

#include <atomic>
#include <memory>

#include "platform/accessibility.hpp"
#include "platform/alerts.hpp"
#include "platform/defaults.hpp"
#include "platform/files.hpp"
#include "platform/linux/atspi/accessibility_settings.hpp"
#include "platform/linux/desktop_module.hpp"
#include "platform/linux/log/routed_log.hpp"
#include "platform/linux/processes/quit_signals.hpp"
#include "platform/linux/queues/asio_queue.hpp"
#include "platform/linux/surface.hpp"
#include "platform/linux/terminal/terminal_screen.hpp"
#include "platform/listener.hpp"
#include "platform/log.hpp"
#include "platform/midi.hpp"
#include "platform/processes.hpp"
#include "platform/sleeper.hpp"
#include "platform/status_item.hpp"
#include "platform/workspace.hpp"

namespace platform::linux_backend {

// Every Linux backend the agent runs on, chosen in this one place. The surface (panel item and
// dialogs, terminal, or log) follows from the environment the program was started in.
class LinuxPlatform {
  public:
    LinuxPlatform();
    ~LinuxPlatform();
    LinuxPlatform(const LinuxPlatform&) = delete;
    LinuxPlatform& operator=(const LinuxPlatform&) = delete;

    // The main thread's queue: GTK's main loop on the desktop, else an Asio one.
    Queue& main();
    Surface surface() const;

    // Serves the main queue on the calling thread until quit().
    void run();
    // Ends run(); safe from any thread.
    void quit();
    // Stops the queues and joins their threads; what is still queued is dropped while the
    // services it may refer to still exist.
    void shutdown();

  private:
    std::unique_ptr<Accessibility> accessibilityFor(const SessionFacts& facts);
    // The accessibility switch the AT-SPI backend reads, or null without one.
    AccessibilitySwitch* accessibilitySwitch();

    bool brokenPipesIgnored_;
    bool toolkitOffAccessibilityBus_;
    AccessibilityOffer accessibilityOffer_;

  public:
    // Serves the main thread when there is no desktop.
    AsioQueue mainQueue{"main", AsioQueue::Thread::caller};
    AsioQueue queue{"qx.velmora.net", AsioQueue::Thread::own};
    AsioQueue axQueue{"qx.velmora.ax", AsioQueue::Thread::own};
    // Serves the quit signals only. Neither the main thread (which an alert may hold) nor the
    // network queue (the relay) may be what a quit has to wait for.
    AsioQueue signalQueue{"signals", AsioQueue::Thread::own};

  private:
    const SessionFacts facts_;
    std::string noDesktop_;  // why a graphical session could not be used

  public:
    // The graphical session, when the agent shows itself there (from the desktop module). Goes
    // after everything that uses its loop or its bus.
    std::unique_ptr<Desktop> desktop;
    // The terminal the agent was started from, when it shows itself there; the status item, the
    // alerts and the log use it.
    std::unique_ptr<TerminalScreen> terminal;
    // Routed to the terminal's menu when the desktop's status item ends up there.
    std::unique_ptr<RoutedLog> log;
    std::unique_ptr<Network> network;
    std::unique_ptr<Midi> midi;
    std::unique_ptr<Defaults> defaults;
    std::unique_ptr<Accessibility> accessibility;
    std::unique_ptr<Sleeper> sleeper;
    std::unique_ptr<StatusBar> statusBar;
    std::unique_ptr<Alerts> alerts;
    std::unique_ptr<Files> files;
    std::unique_ptr<Processes> processes;
    std::unique_ptr<Workspace> workspace;  // starts xdg-open through `processes`
    // SIGINT, SIGTERM and SIGHUP quit like the menu's Quit line.
    std::unique_ptr<QuitSignals> quitSignals;
};

}  // namespace platform::linux_backend
