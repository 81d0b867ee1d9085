#include "app/install_flow.hpp"

#include "platform/property_list.hpp"

namespace app {
namespace {

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

InstallEnd showMoveFailed(const std::string& bundlePath, const std::string& description,
                          InstallServices& services) {
    static_cast<void>(
        services.alerts.runModal(moveFailedAlert(lastPathComponent(bundlePath), description)));
    return InstallEnd::moveFailed;
}

std::string parentFolder(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

bool isPackaged(const InstallPlace& place) {
    return place.bundlePath && !place.packageFolder.empty() &&
           startsWith(*place.bundlePath, place.root + place.packageFolder + "/");
}

// The launcher is ours alone: anything but what we would write is rewritten. A packaged bundle
// has the package's own launcher in the system's applications folder; one of ours beside it
// would show the program twice in the menu.
void ensureLauncher(const InstallProfile& profile, const InstallPlace& place,
                    const std::string& executable, InstallServices& services) {
    if (isPackaged(place))
        return;
    const auto file = profile.launcherFile(place);
    if (!file)
        return;
    const std::string contents = profile.launcherContents(place, executable);
    const auto existing = services.files.readFile(*file);
    if (existing && existing.value() == contents)
        return;
    // Failures are left for the next launch, as with the agent.
    static_cast<void>(services.files.createDirectories(parentFolder(*file)));
    static_cast<void>(services.files.writeFileAtomically(*file, contents));
}

// With the system-wide switch set, a user's own entries would start the program all the same
// where theirs take precedence over the system's: there they go.
void removeUserEntries(const InstallProfile& profile, const InstallPlace& place,
                       InstallServices& services) {
    if (place.home.empty() || !profile.userAgentOverridesSwitch())
        return;
    std::vector<std::string> files{profile.agentFile(place)};
    if (const auto launcher = profile.launcherFile(place))
        files.push_back(*launcher);
    for (const auto& file : files) {
        if (services.files.exists(file))
            static_cast<void>(services.files.remove(file));
    }
}

InstallEnd ensureAgent(const InstallProfile& profile, const InstallPlace& place,
                       InstallServices& services) {
    // Without a home folder the agent's folder would be a system folder ("/Library/...").
    if (place.home.empty())
        return InstallEnd::noHome;
    const std::string executable = executablePath(place);
    ensureLauncher(profile, place, executable, services);
    const std::string file = profile.agentFile(place);
    const auto existing = services.files.readFile(file);
    if (existing && profile.agentIsRight(existing.value(), executable))
        return InstallEnd::agentRight;
    // Failures are left for the next launch, which finds the file still missing or wrong.
    static_cast<void>(services.files.createDirectories(profile.agentFolder(place)));
    static_cast<void>(
        services.files.writeFileAtomically(file, profile.agentContents(place, executable)));
    return InstallEnd::agentWritten;
}

// Names beside the destination for the copy being made and for the copy it replaces. Hidden,
// and fixed, so that what a move cut short left behind is found and cleared by the next one.
std::string stagedPath(const std::string& folder, const std::string& name) {
    return folder + "/." + name + ".velmora-new";
}
std::string asidePath(const std::string& folder, const std::string& name) {
    return folder + "/." + name + ".velmora-old";
}

// Clears a leftover of an earlier move at `path`.
platform::Result<void> clear(platform::Files& files, const std::string& path) {
    if (!files.exists(path))
        return {};
    return files.remove(path);
}

// True when the bundle at `path` is this program: its information dictionary names our bundle
// identifier. Whatever else is there (another program, a user's own folder, a link to nowhere)
// is not ours to replace.
bool holdsThisProgram(platform::Files& files, const std::string& path,
                      const std::string& identifier) {
    const auto text = files.readFile(path + "/Contents/Info.plist");
    if (!text)
        return false;
    const auto info = platform::parsePropertyList(text.value());
    if (!info)
        return false;
    const platform::PropertyList* found = info.value().find("CFBundleIdentifier");
    return found != nullptr && found->string() != nullptr && *found->string() == identifier;
}

// Puts the complete copy at `staged` in place of whatever is at `destination`. The copy already
// there is renamed aside first and removed only once the new one is in, so a failure at any
// step leaves it where it was.
platform::Result<void> swapIn(platform::Files& files, const std::string& staged,
                              const std::string& destination, const std::string& aside) {
    const bool replacing = files.exists(destination);
    if (replacing) {
        if (auto cleared = clear(files, aside); !cleared)
            return cleared;
        if (auto moved = files.rename(destination, aside); !moved)
            return moved;
    }
    if (auto placed = files.rename(staged, destination); !placed) {
        if (replacing)
            static_cast<void>(files.rename(aside, destination));
        return placed;
    }
    // The new copy works already; an old one that will not go is cleared by the next move.
    if (replacing)
        static_cast<void>(files.remove(aside));
    return {};
}

InstallEnd move(const InstallProfile& profile, const InstallPlace& place,
                InstallServices& services) {
    const std::string& bundle = *place.bundlePath;
    const std::string name = lastPathComponent(bundle);
    // A bundle path without a name of its own would make the destination the Applications
    // folder itself, which must never be replaced.
    if (name.empty() || name == "/" || name == "." || name == "..")
        return showMoveFailed(bundle, "The program’s folder has no name: " + bundle, services);
    const std::string folder = profile.applicationsFolder(place);
    const std::string destination = folder + "/" + name;
    const std::string staged = stagedPath(folder, name);

    if (services.files.exists(destination) &&
        !holdsThisProgram(services.files, destination, place.bundleIdentifier))
        return showMoveFailed(
            bundle, "Something else of that name is there already: " + destination, services);
    // The user's own Applications folder is made when missing; the system's is not ours to make.
    if (!place.home.empty() && folder == place.home + "/Applications") {
        if (auto made = services.files.createDirectories(folder); !made)
            return showMoveFailed(bundle, platform::failureText(made.fail()), services);
    }

    // The new copy is made whole beside the destination before the old one is touched.
    if (auto cleared = clear(services.files, staged); !cleared)
        return showMoveFailed(bundle, platform::failureText(cleared.fail()), services);
    // The user asked for the destination; the staging name is ours and is not shown.
    const auto failed = [&](const platform::Fail& fail) {
        std::string shown = platform::failureText(fail);
        for (auto at = shown.find(staged); at != std::string::npos; at = shown.find(staged, at))
            shown.replace(at, staged.size(), destination);
        return showMoveFailed(bundle, shown, services);
    };
    if (auto copied = services.files.copy(bundle, staged); !copied)
        return failed(copied.fail());
    if (auto swapped = swapIn(services.files, staged, destination, asidePath(folder, name));
        !swapped) {
        static_cast<void>(services.files.remove(staged));
        return failed(swapped.fail());
    }

    // The copy's executable sits where this one sits inside its bundle.
    const std::string executable = executablePath(place);
    const std::string copiedExecutable = startsWith(executable, bundle + "/")
                                             ? destination + executable.substr(bundle.size())
                                             : destination + "/Contents/MacOS/Brisvane Velmora";
    auto startCopy = [launch = profile.relaunch(destination, copiedExecutable),
                      &processes = services.processes, terminate = services.terminate] {
        // Not being able to start the copy changes nothing: it is in place for the next start.
        static_cast<void>(processes.launch(launch.program, launch.arguments));
        if (terminate)
            terminate();
    };
    if (services.releaseForCopy) {
        services.releaseForCopy(std::move(startCopy));
    } else {
        startCopy();
    }
    return InstallEnd::moved;
}

}  // namespace

bool isInstalled(const InstallPlace& place) {
    if (!place.bundlePath)
        return false;
    return isPackaged(place) || startsWith(*place.bundlePath, place.root + "/Applications/") ||
           startsWith(*place.bundlePath, place.home + "/Applications/");
}

std::string lastPathComponent(std::string_view path) {
    while (path.size() > 1 && path.back() == '/')
        path.remove_suffix(1);
    if (path == "/")
        return "/";
    const auto slash = path.find_last_of('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string executablePath(const InstallPlace& place) {
    if (place.executablePath)
        return *place.executablePath;
    return place.bundlePath.value_or("") + "/Contents/MacOS/Brisvane Velmora";
}

platform::Alert moveAlert() {
    return {"Move Velmora by Brisvane to Applications?",
            "The helper needs to live in your Applications folder so it can start by itself when "
            "you log in.",
            {"Move to Applications", "Not Now"}};
}

platform::Alert moveFailedAlert(const std::string& bundleName, const std::string& description) {
    return {"Could not move the helper",
            "Drag “" + bundleName + "” to your Applications folder and open it from there.\n\n" +
                description,
            {}};
}

InstallEnd installFromDownload(const InstallProfile& profile, const InstallPlace& place,
                               InstallServices& services) {
    if (services.files.exists(profile.systemAgentFile(place))) {
        removeUserEntries(profile, place, services);
        return InstallEnd::switchedOff;
    }
    if (!place.bundlePath)
        return InstallEnd::noBundle;
    if (isInstalled(place))
        return ensureAgent(profile, place, services);

    services.alerts.activate();
    const auto answer = services.alerts.runModal(moveAlert());
    if (answer != std::size_t{0})
        return InstallEnd::refused;
    return move(profile, place, services);
}

}  // namespace app
