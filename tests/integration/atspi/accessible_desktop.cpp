#include "accessible_desktop.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gio/gio.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

namespace integration {
namespace {

using namespace std::chrono_literals;

const std::string launcherPath = "/usr/libexec/at-spi-bus-launcher";

GVariant* callLauncher(GDBusConnection* bus, const char* interface, const char* method,
                       GVariant* parameters, const GVariantType* reply) {
    return g_dbus_connection_call_sync(bus, "org.a11y.Bus", "/org/a11y/bus", interface, method,
                                       parameters, reply, G_DBUS_CALL_FLAGS_NONE, 2000, nullptr,
                                       nullptr);
}

std::string fileText(const std::string& path) {
    std::stringstream text;
    text << std::ifstream(path).rdbuf();
    return text.str();
}

}  // namespace

AccessibleDesktop::AccessibleDesktop() {
    if (!desktop_.ready()) {
        problem_ = desktop_.problem();
        return;
    }
    if (::access(launcherPath.c_str(), X_OK) != 0) {
        problem_ = launcherPath + " is not installed (scripts/install-deps)";
        return;
    }
    session_ = g_dbus_connection_new_for_address_sync(
        desktop_.busAddress().c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    if (session_ == nullptr) {
        problem_ = "the private session bus does not answer";
        return;
    }
    // The memory settings backend keeps the launcher's switch away from the user's settings.
    launcher_ = ChildProcess({launcherPath, "--launch-immediately"},
                             environmentWith({"DISPLAY=" + desktop_.display(),
                                              "DBUS_SESSION_BUS_ADDRESS=" + desktop_.busAddress(),
                                              "GSETTINGS_BACKEND=memory"},
                                             {"NO_AT_BRIDGE"}),
                             "");
    const auto end = std::chrono::steady_clock::now() + 15s;
    while (std::chrono::steady_clock::now() < end) {
        if (GVariant* reply = callLauncher(session_, "org.a11y.Bus", "GetAddress", nullptr,
                                           G_VARIANT_TYPE("(s)"))) {
            g_variant_unref(reply);
            if (!setEnabled(true))
                problem_ = "the accessibility bus launcher does not take IsEnabled";
            return;
        }
        std::this_thread::sleep_for(50ms);
    }
    problem_ = "at-spi-bus-launcher did not start";
}

AccessibleDesktop::~AccessibleDesktop() {
    launcher_.stop();
    if (session_ != nullptr)
        g_object_unref(session_);
}

std::vector<std::string> AccessibleDesktop::environment() const {
    return environmentWith(
        {"DISPLAY=" + desktop_.display(), "DBUS_SESSION_BUS_ADDRESS=" + desktop_.busAddress(),
         "GSETTINGS_BACKEND=memory"},
        {"NO_AT_BRIDGE", "AT_SPI_BUS_ADDRESS", "WAYLAND_DISPLAY"});
}

bool AccessibleDesktop::setEnabled(bool enabled) {
    GVariant* reply = callLauncher(
        session_, "org.freedesktop.DBus.Properties", "Set",
        g_variant_new("(ssv)", "org.a11y.Status", "IsEnabled", g_variant_new_boolean(enabled)),
        nullptr);
    if (reply == nullptr)
        return false;
    g_variant_unref(reply);
    return true;
}

bool AccessibleDesktop::waitForApplications(int count, double seconds) {
    GVariant* address =
        callLauncher(session_, "org.a11y.Bus", "GetAddress", nullptr, G_VARIANT_TYPE("(s)"));
    if (address == nullptr)
        return false;
    const gchar* text = nullptr;
    g_variant_get(address, "(&s)", &text);
    GDBusConnection* a11y = g_dbus_connection_new_for_address_sync(
        text,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    g_variant_unref(address);
    if (a11y == nullptr)
        return false;
    bool listed = false;
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!listed && std::chrono::steady_clock::now() < end) {
        GVariant* children = g_dbus_connection_call_sync(
            a11y, "org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root",
            "org.a11y.atspi.Accessible", "GetChildren", nullptr, G_VARIANT_TYPE("(a(so))"),
            G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
        if (children != nullptr) {
            GVariant* list = g_variant_get_child_value(children, 0);
            listed = static_cast<int>(g_variant_n_children(list)) >= count;
            g_variant_unref(list);
            g_variant_unref(children);
        }
        if (!listed)
            std::this_thread::sleep_for(50ms);
    }
    g_object_unref(a11y);
    return listed;
}

StandInDaw::StandInDaw(const AccessibleDesktop& desktop, const std::vector<std::string>& options) {
    const std::string pipe = folder_ / "control";
    ::mkfifo(pipe.c_str(), 0600);
    std::vector<std::string> arguments{VELMORA_STANDIN_DAW, "--state", folder_ / "state",
                                       "--control", pipe};
    arguments.insert(arguments.end(), options.begin(), options.end());
    process_ = ChildProcess(arguments, desktop.environment(), folder_ / "output");
    const auto end = std::chrono::steady_clock::now() + 15s;
    while (!ready_ && std::chrono::steady_clock::now() < end) {
        ready_ = output().find("ready") != std::string::npos;
        if (!ready_)
            std::this_thread::sleep_for(20ms);
    }
}

std::map<std::string, std::string> StandInDaw::state() const {
    std::map<std::string, std::string> values;
    std::istringstream lines(fileText(folder_ / "state"));
    std::string line;
    while (std::getline(lines, line)) {
        const auto equals = line.find('=');
        if (equals != std::string::npos)
            values[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return values;
}

bool StandInDaw::waitFor(const std::string& key, const std::string& value, double seconds) const {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    do {
        if (state()[key] == value)
            return true;
        std::this_thread::sleep_for(20ms);
    } while (std::chrono::steady_clock::now() < end);
    return false;
}

bool StandInDaw::control(const std::string& line) const {
    const int fd = ::open((folder_ / "control").c_str(), O_WRONLY | O_NONBLOCK);
    if (fd < 0)
        return false;
    const std::string text = line + "\n";
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return written;
}

std::string StandInDaw::output() const {
    return fileText(folder_ / "output");
}

}  // namespace integration
