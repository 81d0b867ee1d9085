#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "app/install_profile.hpp"
#include "platform/alerts.hpp"
#include "platform/files.hpp"
#include "platform/processes.hpp"

namespace app {

// The services the install flow acts through. Main thread only.
struct InstallServices {
    platform::Files& files;
    platform::Alerts& alerts;
    platform::Processes& processes;
    // Ends the program the way the menu's Quit line does.
    std::function<void()> terminate;
    // Lets go of what the moved copy takes for itself when it starts (the MIDI endpoints whose
    // unique IDs it restores, the advertised service name), so that it finds them free, then
    // calls its argument. Called once the copy is in place; the copy is started, and this
    // program ended, from that call. Without it the copy starts at once.
    std::function<void(std::function<void()>)> releaseForCopy = {};
};

// How one run of the install flow ended.
enum class InstallEnd {
    switchedOff,   // the system-wide agent file exists: nothing asked, nothing written (a
                   // user's agent and launcher that would override it are removed)
    noBundle,      // not running from a bundle: nothing to move or to start at login
    noHome,        // installed, but with no home folder known there is nowhere for the agent
    agentRight,    // installed, and the login agent already starts this executable
    agentWritten,  // installed, and the login agent was (re)written
    refused,       // the offer to move was not accepted
    moveFailed,    // copying failed, the old copy could not be swapped for the new one, or
                   // what has the destination's name is not this program; what was there is as
                   // it was and the failure alert was shown
    moved,         // copied and swapped in; the copy is started and this program terminated once
                   // it has let go of what the copy takes over
};

// True when the bundle lies in an Applications folder, the system's or the user's, or in the
// package's folder. A plain, case-sensitive prefix test, so a subfolder counts and
// "Applications Old" does not.
bool isInstalled(const InstallPlace& place);

// The last component of a path, trailing slashes ignored.
std::string lastPathComponent(std::string_view path);

// E: the executable the platform reports, or the bundle's standard one.
std::string executablePath(const InstallPlace& place);

// The offer to move, and the alert shown when the move failed.
platform::Alert moveAlert();
platform::Alert moveFailedAlert(const std::string& bundleName, const std::string& description);

// Runs once per launch: offers to move a program run from elsewhere into the Applications
// folder (the profile's: on Linux the user's own, root's is the system's), and makes sure an
// installed one starts at login. A copy already installed is replaced
// only once the new one is complete beside it, so a move that fails leaves it working.
InstallEnd installFromDownload(const InstallProfile& profile, const InstallPlace& place,
                               InstallServices& services);

}  // namespace app
