#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/app_delegate.hpp"
#include "app/app_version.hpp"
#include "app/check.hpp"
#include "app/command_line.hpp"
#include "app/linux_install_profile.hpp"
#include "platform/identity.hpp"
#include "platform/linux/avahi/computer_name.hpp"
#include "platform/linux/check/system_probes.hpp"
#include "platform/linux/files/bundle_location.hpp"
#include "platform/linux/files/user_folders.hpp"
#include "platform/linux/jack/midi_server_probe.hpp"
#include "platform/linux/linux_platform.hpp"
#include "platform/linux/surface.hpp"
#include "platform/property_list.hpp"

namespace {

// The install flow's stand-in for the file system's root, so that the tests can watch a move
// into root's Applications folder without writing the real one.
std::string installRoot() {
    const char* root = std::getenv("VELMORA_TEST_ROOT");
    return root != nullptr ? root : "";
}

namespace linux_backend = platform::linux_backend;

// Long enough for a slow bus or daemon, short enough for a person waiting at a terminal.
constexpr std::chrono::seconds checkLimit{10};
constexpr std::chrono::seconds dnsSdLimit{5};

std::optional<std::string> fileContents(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return std::nullopt;
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// Looks and reports only: it writes no file, keeps no registration and starts nothing.
int check(const platform::Identity& identity, const linux_backend::BundleLocation& bundle) {
    const linux_backend::SessionFacts facts = linux_backend::sessionFacts();
    const linux_backend::UserFolders folders = linux_backend::userFolders();
    const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
    const std::string currentDesktop = desktop != nullptr ? desktop : "";
    app::InstallPlace place{"",
                            folders.home,
                            folders.config,
                            bundle.bundlePath,
                            bundle.executablePath,
                            VELMORA_BUNDLE_ID,
                            folders.data};
    const std::string program =
        bundle.executablePath.substr(bundle.executablePath.find_last_of('/') + 1);

    std::vector<app::CheckProbe> probes{
        {"MIDI server", true,
         [] {
             const auto answer = linux_backend::probeMidiServer();
             return platform::CheckLine{
                 "", answer.server != linux_backend::MidiServerAnswer::Server::none, answer.found,
                 answer.mend};
         }},
        {"DNS-SD", true,
         [identity] {
             return linux_backend::probeDnsSd(identity.macName, identity.serviceType, dnsSdLimit);
         }},
        {"Network", true, [] { return linux_backend::probeTcpPort(); }},
        {"Accessibility", false,
         [facts] { return linux_backend::probeAccessibility(facts.sessionBus); }},
        {"Desktop", false,
         [facts, currentDesktop] {
             return linux_backend::probeDesktop(facts.display, facts.sessionBus, currentDesktop);
         }},
        {"Login entry", false,
         [place] {
             return app::loginEntryCheck(
                 app::LinuxInstallProfile(), place, fileContents,
                 [](const std::string& path) { return ::access(path.c_str(), X_OK) == 0; });
         }},
        {"Agent", false, [program] { return linux_backend::probeRunningAgent(program); }},
    };
    return app::runChecks(std::move(probes), std::cout, checkLimit);
}

int runAgent(const platform::Identity& identity, const linux_backend::BundleLocation& bundle) {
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

}  // namespace

// Reads no settings: everything comes from the machine and the bundle. The only arguments are
// the options that report instead of running.
int main(int argc, char** argv) {
    const std::string program = argc > 0 && argv[0] != nullptr ? argv[0] : "velmora";
    const app::Command command = app::parseArguments(
        std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + (argc > 0 ? argc : 0)));
    if (command == app::Command::wrong) {
        std::cerr << app::usageLine(program) << '\n';
        return 2;
    }
    if (command == app::Command::help) {
        std::cout << app::helpText(program);
        return 0;
    }

    platform::Identity identity;
    identity.portName = "QX Velmora";
    identity.serviceType = "_qxvelmora._tcp";
    identity.macName = linux_backend::computerName().value_or("Mac");
    const linux_backend::BundleLocation bundle = linux_backend::runningBundle();
    identity.appVersion =
        app::appVersionFrom(platform::readPropertyList(bundle.bundlePath + "/Contents/Info.plist"));

    if (command == app::Command::version) {
        std::cout << "Velmora by Brisvane " << identity.appVersion << '\n';
        return 0;
    }
    if (command == app::Command::check) {
        const int status = check(identity, bundle);
        // A probe that never answered still holds its thread: end without waiting for it.
        std::fflush(nullptr);
        std::_Exit(status);
    }
    return runAgent(identity, bundle);
}
