#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app/app_delegate.hpp"
#include "app/app_version.hpp"
#include "app/linux_install_profile.hpp"
#include "platform/identity.hpp"
#include "platform/linux/bundle_location.hpp"
#include "platform/linux/computer_name.hpp"
#include "platform/linux/linux_platform.hpp"
#include "platform/property_list.hpp"

namespace {

std::string homeFolder() {
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/')
        return home;
    // No usable HOME: the password database knows the user's home.
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
        found != nullptr && found->pw_dir != nullptr && found->pw_dir[0] == '/')
        return found->pw_dir;
    return "";
}

// XDG_CONFIG_HOME when it names an absolute folder; otherwise the default beside home.
std::string configFolder(const std::string& home) {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config != nullptr && config[0] == '/')
        return config;
    return home.empty() ? "" : home + "/.config";
}

// XDG_DATA_HOME when it names an absolute folder; otherwise the default beside home.
std::string dataFolder(const std::string& home) {
    const char* data = std::getenv("XDG_DATA_HOME");
    if (data != nullptr && data[0] == '/')
        return data;
    return home.empty() ? "" : home + "/.local/share";
}

}  // namespace

// Takes no arguments and reads no settings: everything comes from the machine and the bundle.
int main() {
    namespace linux_backend = platform::linux_backend;

    platform::Identity identity;
    identity.portName = "QX Velmora";
    identity.serviceType = "_qxvelmora._tcp";
    identity.macName = linux_backend::computerName().value_or("Mac");
    const linux_backend::BundleLocation bundle = linux_backend::runningBundle();
    identity.appVersion =
        app::appVersionFrom(platform::readPropertyList(bundle.bundlePath + "/Contents/Info.plist"));

    const std::string home = homeFolder();
    auto platform = std::make_unique<linux_backend::LinuxPlatform>();
    auto* raw = platform.get();
    auto delegate = app::AppDelegate::make(
        identity,
        {platform->main(), *platform->statusBar, *platform->accessibility, *platform->workspace,
         *platform->alerts, *platform->files, *platform->processes, bundle.bundlePath,
         bundle.executablePath, home, [raw] { raw->quit(); }, configFolder(home),
         std::make_shared<const app::LinuxInstallProfile>(), dataFolder(home)},
        {platform->main(), platform->queue, platform->axQueue, *platform->network, *platform->midi,
         *platform->defaults, *platform->log, *platform->accessibility, *platform->sleeper});

    // Launching is finished once the event loop runs its first task.
    platform->main().post([delegate] { delegate->applicationDidFinishLaunching(); });
    platform->run();

    // Quit: stop the worker queues before anything they use goes away.
    platform->shutdown();
    delegate.reset();
    return 0;
}
