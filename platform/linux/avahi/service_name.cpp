#include "platform/linux/avahi/service_name.hpp"

namespace platform::linux_backend {
namespace {

constexpr std::size_t maxLabel = 63;

bool isContinuation(char byte) {
    return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
}

}  // namespace

std::string serviceInstanceName(std::string_view name) {
    if (name.size() <= maxLabel)
        return std::string(name);
    std::size_t cut = maxLabel;
    // Step back over the continuation bytes of a character that would be split.
    while (cut > 0 && isContinuation(name[cut]))
        --cut;
    return std::string(name.substr(0, cut));
}

}  // namespace platform::linux_backend
