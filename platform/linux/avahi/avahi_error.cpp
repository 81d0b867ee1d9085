#include "platform/linux/avahi/avahi_error.hpp"

#include <avahi-common/error.h>

#include <string>

namespace platform::linux_backend {
namespace {

class AvahiCategory final : public std::error_category {
  public:
    const char* name() const noexcept override { return "avahi"; }
    // Said where it came from: a person reading "Daemon not running" alone would not know which.
    std::string message(int code) const override {
        return std::string("Avahi: ") + avahi_strerror(code);
    }
};

}  // namespace

const std::error_category& avahiCategory() {
    static const AvahiCategory category;
    return category;
}

}  // namespace platform::linux_backend
