#include "platform/linux/linux_accessibility.hpp"

namespace platform::linux_backend {

bool LinuxAccessibility::isProcessTrusted() {
    return true;
}

bool LinuxAccessibility::isProcessTrustedWithPrompt() {
    return true;
}

std::vector<RunningApplication> LinuxAccessibility::runningApplications() {
    return {};
}

AxElement LinuxAccessibility::applicationElement(std::int32_t) {
    return {};
}

void LinuxAccessibility::setMessagingTimeout(const AxElement&, float) {}

AxValue LinuxAccessibility::attributeValue(const AxElement&, std::string_view) {
    return {};
}

AxSettable LinuxAccessibility::isAttributeSettable(const AxElement&, std::string_view) {
    return {};
}

bool LinuxAccessibility::setAttributeValue(const AxElement&, std::string_view, const AxValue&) {
    return false;
}

bool LinuxAccessibility::performAction(const AxElement&, std::string_view) {
    return false;
}

KeyEventSource LinuxAccessibility::createEventSource() {
    return {};
}

KeyEvent LinuxAccessibility::createKeyboardEvent(const KeyEventSource&, std::uint16_t, bool) {
    return {};
}

void LinuxAccessibility::postToProcess(std::int32_t, const KeyEvent&) {}

}  // namespace platform::linux_backend
