#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/accessibility.hpp"
#include "platform/linux/atspi/accessibility_switch.hpp"
#include "platform/queue.hpp"

using GMainContext = struct _GMainContext;
using GDBusConnection = struct _GDBusConnection;

namespace asio {
class io_context;
}

namespace platform::linux_backend {

// The accessibility service over AT-SPI: other programs' menus, windows and fields as the
// desktop's accessibility bus shows them, read and operated by calling AT-SPI's D-Bus
// interfaces (org.a11y.atspi.Accessible, Action, Text, EditableText, Component, and the
// registry's key events) on a connection of this backend's own. Every call waits at most the
// messaging timeout and iterates no main context, so neither the desktop's main loop nor any
// library's process-wide state is involved. Trusted means that toolkit accessibility is on and
// the bus is reachable (AccessibilitySwitch, read on `axQueue`).
//
// Every call but the two trust checks and onTrustChange must come from `axQueue`.
class AtspiAccessibility final : public Accessibility {
  public:
    // `offerToEnable` runs (on the calling thread) when the prompting check finds accessibility
    // off, with whether the question came from the menu (any thread but `axQueue`) rather than
    // from a command; it should ask the user, and must not wait for the answer. `axIo` is the
    // io_context that serves `axQueue`.
    AtspiAccessibility(Queue& axQueue, asio::io_context& axIo,
                       std::function<void(bool fromMenu)> offerToEnable);
    ~AtspiAccessibility() override;

    bool isProcessTrusted() override;
    bool isProcessTrustedWithPrompt() override;
    void onTrustChange(std::function<void()> changed) override;
    std::vector<RunningApplication> runningApplications() override;
    AxElement applicationElement(std::int32_t processIdentifier) override;
    void setMessagingTimeout(const AxElement& application, float seconds) override;
    AxValue attributeValue(const AxElement& element, std::string_view attribute) override;
    AxSettable isAttributeSettable(const AxElement& element, std::string_view attribute) override;
    bool setAttributeValue(const AxElement& element, std::string_view attribute,
                           const AxValue& value) override;
    bool performAction(const AxElement& element, std::string_view action) override;
    KeyEventSource createEventSource() override;
    KeyEvent createKeyboardEvent(const KeyEventSource& source, std::uint16_t virtualKey,
                                 bool keyDown) override;
    void postToProcess(std::int32_t processIdentifier, const KeyEvent& event) override;

    // The switch this backend reads; the settings' offer uses it too.
    AccessibilitySwitch& accessibilitySwitch() { return switch_; }

  private:
    // The accessibility bus, connected on first use once accessibility is usable; null until
    // then.
    GDBusConnection* bus();
    bool onQueue() const;

    Queue& axQueue_;
    std::function<void(bool)> offerToEnable_;
    AccessibilitySwitch switch_;
    std::atomic<std::thread::id> queueThread_;  // written once, by the first task on axQueue
    GMainContext* context_;
    GDBusConnection* bus_ = nullptr;
    std::string busAddress_;
    int timeoutMs_;
};

}  // namespace platform::linux_backend
