#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "app/app_delegate.hpp"
#include "app/app_version.hpp"
#include "app/linux_install_profile.hpp"
#include "platform/identity.hpp"
#include "platform/linux/avahi/computer_name.hpp"
#include "platform/linux/files/bundle_location.hpp"
#include "platform/linux/files/user_folders.hpp"
#include "platform/linux/linux_platform.hpp"
#include "platform/property_list.hpp"

namespace {

// The install flow's stand-in for the file system's root, so that the tests can watch a move
// into root's Applications folder without writing the real one.
std::string installRoot() {
    const char* root = std::getenv("VELMORA_TEST_ROOT");
    return root != nullptr ? root : "";
}

}  // namespace

// Takes no arguments and reads no settings (but the tests' VELMORA_TEST_ROOT): everything comes
// from the machine and the bundle.
int main() {
    namespace linux_backend = platform::linux_backend;

    platform::Identity identity;
    identity.portName = "QX Velmora";
    identity.serviceType = "_qxvelmora._tcp";
    identity.macName = linux_backend::computerName().value_or("Mac");
    const linux_backend::BundleLocation bundle = linux_backend::runningBundle();
    identity.appVersion =
        app::appVersionFrom(platform::readPropertyList(bundle.bundlePath + "/Contents/Info.plist"));

    const linux_backend::UserFolders folders = linux_backend::userFolders();
    auto platform = std::make_unique<linux_backend::LinuxPlatform>();
    auto* raw = platform.get();
    auto delegate = app::AppDelegate::make(
        identity,
        {platform->main(), *platform->statusBar, *platform->accessibility, *platform->workspace,
         *platform->alerts, *platform->files, *platform->processes, bundle.bundlePath,
         bundle.executablePath, folders.home, [raw] { raw->quit(); }, folders.config,
         std::make_shared<const app::LinuxInstallProfile>(), folders.data, ::geteuid() == 0,
         VELMORA_PACKAGE_FOLDER, installRoot()},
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
