#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "platform/accessibility.hpp"

namespace testing_support {

class ModelElement;
using ModelElementPtr = std::shared_ptr<ModelElement>;

// One element of a model user-interface tree. Attributes hold model values; a read turns the
// elements in them into handles. "AXChildren" is an ordinary attribute, so it can be absent or
// of the wrong kind like any other.
class ModelElement : public std::enable_shared_from_this<ModelElement> {
  public:
    using Value = std::variant<std::monostate, std::string, bool, ModelElementPtr,
                               std::vector<ModelElementPtr>>;

    explicit ModelElement(std::string name) : label(std::move(name)) {}

    // Builders; each returns the element itself for chaining.
    ModelElementPtr set(const std::string& attribute, Value value);
    ModelElementPtr title(std::string text) { return set("AXTitle", std::move(text)); }
    ModelElementPtr role(std::string text) { return set("AXRole", std::move(text)); }
    ModelElementPtr mark(std::string text) { return set("AXMenuItemMarkChar", std::move(text)); }
    // Appends to "AXChildren", creating the list.
    ModelElementPtr add(ModelElementPtr child);
    ModelElementPtr add(std::vector<ModelElementPtr> children);
    ModelElementPtr settable(bool yes = true);

    // The value as a read would find it, before any failure or delay.
    const Value& get(const std::string& attribute) const;
    std::string text(const std::string& attribute) const;
    std::vector<ModelElementPtr> children() const;

    std::string label;  // how the event record names the element
    std::map<std::string, Value> attributes;
    std::set<std::string> failingReads;   // reads of these yield nothing
    std::set<std::string> settableNames;  // what the settable query reports as settable
    bool settableQueryFails = false;
    bool writesFail = false;
    bool actionsFail = false;
    // How long each request to this element takes; past the messaging timeout it gives up.
    std::chrono::milliseconds delay{0};
    // Called when the element is pressed, after the press is recorded.
    std::function<void(ModelElement&)> onPress;
};

// A fresh element; the label names it in the event record.
ModelElementPtr element(std::string label);

// The accessibility service over model trees, with virtual time. Records every press, write,
// focus, key event and prompt in order, as lines such as "press Loop Record",
// "set Pre AXValue=0:02.500", "focus Pre", "key 42 down 29", "prompt"; and apart from them
// every request that only looks, as lines such as "Loop Record AXTitle",
// "settable Pre AXValue", "running applications".
class ModelAccessibility final : public platform::Accessibility {
  public:
    // The macOS default when no messaging timeout is set.
    static constexpr std::chrono::milliseconds defaultTimeout{6000};

    // Test side.
    ModelElementPtr addApplication(std::optional<std::string> bundleIdentifier,
                                   std::int32_t processIdentifier);
    void removeApplication(std::int32_t processIdentifier);
    // The model element a handle stands for (null for an empty or foreign handle).
    static ModelElement* node(const platform::AxElement& handle);
    // Appends a line to the event record (the recording sleeper uses it).
    void record(std::string line) { events.push_back(std::move(line)); }
    void advance(std::chrono::milliseconds duration) { elapsed += duration; }
    // The timeout set on this process's application element, if any.
    std::optional<std::chrono::milliseconds> timeout(std::int32_t processIdentifier) const;

    bool trusted = true;
    int quietChecks = 0;
    int promptingChecks = 0;
    int prompts = 0;  // prompting checks made while not trusted
    bool eventSourceFails = false;
    std::set<std::uint16_t> failingKeyCodes;  // keyboard events for these cannot be made
    std::vector<std::string> events;
    std::vector<std::string> reads;
    // An agent that runs for long (the soak test, the benchmarks) turns this off, or the record
    // of reads grows with every counter reading and command.
    bool recordsReads = true;
    std::chrono::milliseconds elapsed{0};  // virtual time spent in requests and sleeps
    // Called after each key event is recorded (what a user does meanwhile, say).
    std::function<void(std::uint16_t key, bool down)> onKey;

    // platform::Accessibility
    bool isProcessTrusted() override;
    bool isProcessTrustedWithPrompt() override;
    std::vector<platform::RunningApplication> runningApplications() override;
    platform::AxElement applicationElement(std::int32_t processIdentifier) override;
    void setMessagingTimeout(const platform::AxElement& application, float seconds) override;
    platform::AxValue attributeValue(const platform::AxElement& element,
                                     std::string_view attribute) override;
    platform::AxSettable isAttributeSettable(const platform::AxElement& element,
                                             std::string_view attribute) override;
    bool setAttributeValue(const platform::AxElement& element, std::string_view attribute,
                           const platform::AxValue& value) override;
    bool performAction(const platform::AxElement& element, std::string_view action) override;
    platform::KeyEventSource createEventSource() override;
    platform::KeyEvent createKeyboardEvent(const platform::KeyEventSource& source,
                                           std::uint16_t virtualKey, bool keyDown) override;
    void postToProcess(std::int32_t processIdentifier, const platform::KeyEvent& event) override;

  private:
    void noteRead(std::string what);

    struct Application {
        std::optional<std::string> bundleIdentifier;
        std::int32_t processIdentifier = 0;
        ModelElementPtr element;
        std::optional<std::chrono::milliseconds> timeout;
    };

    // Spends the element's delay against its application's timeout; false when the request
    // fails (timed out, or the application is gone).
    bool request(const platform::AxElement& handle);
    Application* application(std::int32_t processIdentifier);
    platform::AxValue toHandles(const ModelElement::Value& value, std::int32_t processIdentifier);

    std::vector<Application> applications_;
};

}  // namespace testing_support
