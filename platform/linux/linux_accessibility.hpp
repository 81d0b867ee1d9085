#pragma once

#include "platform/accessibility.hpp"

namespace platform::linux_backend {

// Without a session bus there is no accessibility bus to read other programs through. This
// backend says so honestly: the process is trusted (there is no permission to grant), no
// running application identifies as Pro Tools, every read yields nothing and every write
// fails. The Pro Tools commands therefore fail with "protools".
class LinuxAccessibility final : public Accessibility {
  public:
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
};

}  // namespace platform::linux_backend
