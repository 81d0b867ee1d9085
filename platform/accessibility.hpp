#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace platform {

// What a backend keeps behind a handle. The portable code never looks inside: it only hands
// the handle back to the backend that made it.
class AxObject {
  public:
    AxObject() = default;
    AxObject(const AxObject&) = delete;
    AxObject& operator=(const AxObject&) = delete;
    virtual ~AxObject() = default;
};

// An opaque, reference-counted handle that may be empty. The tag keeps elements, event sources
// and events apart at compile time.
template <class Tag>
class AxHandle {
  public:
    AxHandle() = default;
    explicit AxHandle(std::shared_ptr<AxObject> object) : object_(std::move(object)) {}

    explicit operator bool() const { return object_ != nullptr; }
    const std::shared_ptr<AxObject>& object() const { return object_; }
    // Same object, not an equal-looking one.
    bool operator==(const AxHandle&) const = default;

  private:
    std::shared_ptr<AxObject> object_;
};

// One user-interface object of another process: an application, a menu bar, a menu, a menu
// item, a window, a group, a text field...
using AxElement = AxHandle<struct AxElementTag>;
using KeyEventSource = AxHandle<struct KeyEventSourceTag>;
using KeyEvent = AxHandle<struct KeyEventTag>;

// An attribute's value: nothing, text, boolean, element or list of elements.
using AxValue = std::variant<std::monostate, std::string, bool, AxElement, std::vector<AxElement>>;

struct RunningApplication {
    std::optional<std::string> bundleIdentifier;
    std::int32_t processIdentifier = 0;

    bool operator==(const RunningApplication&) const = default;
};

// The answer to "may this attribute be written?": whether the question itself succeeded, and
// the flag it gave.
struct AxSettable {
    bool succeeded = false;
    bool settable = false;

    bool operator==(const AxSettable&) const = default;
};

// The accessibility service and synthetic key presses: what the Pro Tools automation needs of
// the platform, nothing more. Every request to another process may wait, at most as long as the
// messaging timeout set on its application element. Used from one queue at a time.
class Accessibility {
  public:
    Accessibility() = default;
    Accessibility(const Accessibility&) = delete;
    Accessibility& operator=(const Accessibility&) = delete;
    virtual ~Accessibility() = default;

    // True when this process may use the accessibility service. Never shows anything.
    virtual bool isProcessTrusted() = 0;
    // The same question, but when the answer is no the system shows its permission prompt.
    virtual bool isProcessTrustedWithPrompt() = 0;
    // Runs `changed`, on any thread, whenever isProcessTrusted() may answer differently without
    // anything else having changed (the user switched the permission). A platform that cannot
    // tell never runs it.
    virtual void onTrustChange(std::function<void()> changed) { static_cast<void>(changed); }

    // The running applications in the platform's order.
    [[nodiscard]] virtual std::vector<RunningApplication> runningApplications() = 0;
    // The element of the application with this process id (made even when there is none; its
    // reads then yield nothing).
    [[nodiscard]] virtual AxElement applicationElement(std::int32_t processIdentifier) = 0;
    // Bounds every later request through this application's elements.
    virtual void setMessagingTimeout(const AxElement& application, float seconds) = 0;

    // Nothing when the read fails, times out or the attribute is absent.
    [[nodiscard]] virtual AxValue attributeValue(const AxElement& element,
                                                 std::string_view attribute) = 0;
    [[nodiscard]] virtual AxSettable isAttributeSettable(const AxElement& element,
                                                         std::string_view attribute) = 0;
    // True when the write succeeded.
    [[nodiscard]] virtual bool setAttributeValue(const AxElement& element,
                                                 std::string_view attribute,
                                                 const AxValue& value) = 0;
    // True when the application accepted the action. Whether it had the wanted effect is not
    // reported: the platform cannot tell reliably.
    [[nodiscard]] virtual bool performAction(const AxElement& element, std::string_view action) = 0;

    // May be empty; an empty source still makes events.
    [[nodiscard]] virtual KeyEventSource createEventSource() = 0;
    // Empty when the event could not be made.
    [[nodiscard]] virtual KeyEvent createKeyboardEvent(const KeyEventSource& source,
                                                       std::uint16_t virtualKey, bool keyDown) = 0;
    virtual void postToProcess(std::int32_t processIdentifier, const KeyEvent& event) = 0;
};

}  // namespace platform
