#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "platform/accessibility.hpp"
#include "platform/queue.hpp"

using GMainContext = struct _GMainContext;
using AtspiAccessible = struct _AtspiAccessible;

namespace platform::linux_backend {

// The accessibility service over AT-SPI: other programs' menus, windows and fields as the
// desktop's accessibility bus shows them, read and operated through libatspi. Trusted means
// that the bus is reachable and toolkit accessibility is on (AccessibilityStatus).
//
// libatspi is single-threaded and keeps process-wide state, so every call but the two trust
// checks must come from `axQueue`, and nothing else in the process may use libatspi. Its
// connections go on a main context of this backend's own, which only `axQueue` iterates: at the
// start of each lookup and every second, so that the signals AT-SPI sends to every client are
// consumed and do not pile up.
class AtspiAccessibility final : public Accessibility {
  public:
    // `offerToEnable` runs (on the calling thread) when the prompting check finds accessibility
    // off; it should ask the user, and must not wait for the answer.
    AtspiAccessibility(Queue& axQueue, std::function<void()> offerToEnable);
    ~AtspiAccessibility() override;

    bool isProcessTrusted() override;
    bool isProcessTrustedWithPrompt() override;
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

  private:
    // Connects on first use, once accessibility is usable; false until then.
    bool ready();
    // Consumes what the bus has sent meanwhile.
    void drain();
    // The application's root element with this process id, with a reference; or null.
    AtspiAccessible* application(std::int32_t processIdentifier);

    Queue& axQueue_;
    std::function<void()> offerToEnable_;
    GMainContext* context_;
    bool contextPushed_ = false;
    bool connected_ = false;
    std::shared_ptr<RepeatingTimer> drainTimer_;
};

}  // namespace platform::linux_backend
