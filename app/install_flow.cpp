#include "app/install_flow.hpp"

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

// The launcher is ours alone: anything but what we would write is rewritten.
void ensureLauncher(const InstallProfile& profile, const InstallPlace& place,
                    const std::string& executable, InstallServices& services) {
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

InstallEnd move(const InstallProfile& profile, const InstallPlace& place,
                InstallServices& services) {
    const std::string& bundle = *place.bundlePath;
    const std::string name = lastPathComponent(bundle);
    // A bundle path without a name of its own would make the destination the Applications
    // folder itself, which must never be removed.
    if (name.empty() || name == "/" || name == "." || name == "..")
        return showMoveFailed(bundle, "The program’s folder has no name: " + bundle, services);
    const std::string destination = place.root + "/Applications/" + name;

    if (services.files.exists(destination)) {
        const auto removed = services.files.remove(destination);
        if (!removed)
            return showMoveFailed(bundle, removed.fail().reason, services);
    }
    const auto copied = services.files.copy(bundle, destination);
    if (!copied)
        return showMoveFailed(bundle, copied.fail().reason, services);

    // The copy's executable sits where this one sits inside its bundle.
    const std::string executable = executablePath(place);
    const std::string copiedExecutable = startsWith(executable, bundle + "/")
                                             ? destination + executable.substr(bundle.size())
                                             : destination + "/Contents/MacOS/Brisvane Velmora";
    const Launch launch = profile.relaunch(destination, copiedExecutable);
    // Not being able to start the copy changes nothing: it is in place for the next start.
    static_cast<void>(services.processes.launch(launch.program, launch.arguments));
    if (services.terminate)
        services.terminate();
    return InstallEnd::moved;
}

}  // namespace

bool isInstalled(const InstallPlace& place) {
    if (!place.bundlePath)
        return false;
    return startsWith(*place.bundlePath, place.root + "/Applications/") ||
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
