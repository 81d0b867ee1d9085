#pragma once

#include <string>

namespace platform::linux_backend {

// Text as a label of a GTK button or a dbusmenu line: control characters made visible, and each
// underscore doubled so that none is taken as an access key.
std::string menuLabel(const std::string& text);

}  // namespace platform::linux_backend
