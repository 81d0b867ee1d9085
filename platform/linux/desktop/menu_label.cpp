#include "platform/linux/desktop/menu_label.hpp"

#include "platform/printable.hpp"

namespace platform::linux_backend {

std::string menuLabel(const std::string& text) {
    std::string label;
    for (const char c : printable(text)) {
        label += c;
        if (c == '_')
            label += '_';
    }
    return label;
}

}  // namespace platform::linux_backend
