#include "platform/linux/desktop_module.hpp"

#include <dlfcn.h>

#include "platform/linux/files/bundle_location.hpp"

namespace platform::linux_backend {

std::string desktopModulePath(const std::string& executablePath) {
    const BundleLocation bundle = bundleAround(executablePath);
    const std::string contents = bundle.bundlePath + "/Contents/";
    if (executablePath.rfind(contents + "MacOS/", 0) == 0)
        return contents + "lib/" + desktopModuleName;
    return bundle.bundlePath + "/" + desktopModuleName;
}

std::unique_ptr<Desktop> openDesktop(std::string& whyNot) {
    const std::string path = desktopModulePath(runningBundle().executablePath);
    // RTLD_LOCAL: the toolkit's symbols stay the module's own.
    void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        const char* error = ::dlerror();
        whyNot = "the desktop module cannot be loaded: " + std::string(error ? error : path);
        return nullptr;
    }
    auto* interface =
        reinterpret_cast<DesktopInterfaceFunction*>(::dlsym(module, desktopInterfaceSymbol));
    auto* open = reinterpret_cast<DesktopOpenFunction*>(::dlsym(module, desktopOpenSymbol));
    if (interface == nullptr || open == nullptr || interface() != desktopInterfaceVersion) {
        whyNot = path + " is not this build's desktop module";
        ::dlclose(module);
        return nullptr;
    }
    std::unique_ptr<Desktop> desktop(open(&whyNot));
    // Loaded once and kept: GTK registers types and threads that cannot be unloaded.
    return desktop;
}

}  // namespace platform::linux_backend
