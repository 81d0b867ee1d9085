// The desktop module's entry points, the only symbols it exports: the program finds them by name
// after loading the module (platform/linux/desktop_module.hpp).

#include "platform/linux/desktop/desktop_session.hpp"
#include "platform/linux/desktop_module.hpp"

extern "C" {

__attribute__((visibility("default"))) int velmora_desktop_interface() {
    return platform::linux_backend::desktopInterfaceVersion;
}

__attribute__((visibility("default"))) platform::linux_backend::Desktop* velmora_desktop_open(
    std::string* whyNot) {
    std::string reason;
    auto session = platform::linux_backend::DesktopSession::open(reason);
    if (!session && whyNot != nullptr)
        *whyNot = reason;
    return session.release();
}
}
