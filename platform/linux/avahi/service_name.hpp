#pragma once

#include <string>
#include <string_view>

namespace platform::linux_backend {

// A DNS-SD instance name is one DNS label: at most 63 bytes. Longer names are cut at the last
// whole UTF-8 character that fits, so that a long computer name still gets published.
std::string serviceInstanceName(std::string_view name);

}  // namespace platform::linux_backend
