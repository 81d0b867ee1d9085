#include "platform/linux/check/system_probes.hpp"

#include <X11/Xlib.h>
#include <arpa/inet.h>
#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/error.h>
#include <avahi-common/simple-watch.h>
#include <gio/gio.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>

#include "platform/linux/atspi/accessibility_status.hpp"
#include "platform/linux/avahi/service_name.hpp"
#include "platform/linux/status/notifying_status_bar.hpp"

namespace platform::linux_backend {
namespace {

constexpr int busCallTimeoutMs = 3000;

// The outcome of a brief registration, written by Avahi's callbacks.
struct Registration {
    AvahiSimplePoll* poll = nullptr;
    std::optional<AvahiEntryGroupState> state;
    std::optional<int> clientError;
};

void groupChanged(AvahiEntryGroup*, AvahiEntryGroupState state, void* data) {
    auto* registration = static_cast<Registration*>(data);
    if (state != AVAHI_ENTRY_GROUP_UNCOMMITED && state != AVAHI_ENTRY_GROUP_REGISTERING)
        registration->state = state;
}

void clientChanged(AvahiClient* client, AvahiClientState state, void* data) {
    auto* registration = static_cast<Registration*>(data);
    if (state == AVAHI_CLIENT_FAILURE)
        registration->clientError = avahi_client_errno(client);
}

std::string addressText(const sockaddr* address) {
    char text[INET6_ADDRSTRLEN] = {};
    if (address->sa_family == AF_INET)
        ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text,
                    sizeof text);
    else
        ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, text,
                    sizeof text);
    return text;
}

bool linkLocal(const sockaddr* address) {
    return address->sa_family == AF_INET6 &&
           IN6_IS_ADDR_LINKLOCAL(&reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr);
}

// A listening socket on `address` with a port the system picks; the port, or the error.
std::optional<std::uint16_t> freePort(const sockaddr* address, int& error) {
    const int fd = ::socket(address->sa_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = errno;
        return std::nullopt;
    }
    sockaddr_storage bound{};
    const socklen_t size =
        address->sa_family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
    std::memcpy(&bound, address, size);
    if (bound.ss_family == AF_INET)
        reinterpret_cast<sockaddr_in*>(&bound)->sin_port = 0;
    else
        reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port = 0;
    socklen_t length = size;
    std::optional<std::uint16_t> port;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&bound), size) == 0 && ::listen(fd, 1) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length) == 0) {
        port =
            ntohs(bound.ss_family == AF_INET ? reinterpret_cast<sockaddr_in*>(&bound)->sin_port
                                             : reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port);
    } else {
        error = errno;
    }
    ::close(fd);
    return port;
}

GDBusConnection* openSessionBus() {
    // A connection of our own, closed when done, rather than the process's shared one.
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (address == nullptr)
        return nullptr;
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    g_free(address);
    return bus;
}

GVariant* busCall(GDBusConnection* bus, const char* name, const char* path, const char* interface,
                  const char* method, GVariant* parameters, const char* replyType) {
    return g_dbus_connection_call_sync(bus, name, path, interface, method, parameters,
                                       G_VARIANT_TYPE(replyType), G_DBUS_CALL_FLAGS_NO_AUTO_START,
                                       busCallTimeoutMs, nullptr, nullptr);
}

bool nameHasOwner(GDBusConnection* bus, const char* name) {
    GVariant* reply =
        busCall(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                "NameHasOwner", g_variant_new("(s)", name), "(b)");
    if (reply == nullptr)
        return false;
    gboolean owned = FALSE;
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
    return owned != FALSE;
}

bool activatable(GDBusConnection* bus, const char* name) {
    GVariant* reply = busCall(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                              "org.freedesktop.DBus", "ListActivatableNames", nullptr, "(as)");
    if (reply == nullptr)
        return false;
    bool found = false;
    GVariantIter* names = nullptr;
    g_variant_get(reply, "(as)", &names);
    const gchar* each = nullptr;
    while (g_variant_iter_loop(names, "&s", &each))
        found = found || g_strcmp0(each, name) == 0;
    g_variant_iter_free(names);
    g_variant_unref(reply);
    return found;
}

bool panelHostRegistered(GDBusConnection* bus) {
    GVariant* reply = busCall(
        bus, "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
        "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", "org.kde.StatusNotifierWatcher", "IsStatusNotifierHostRegistered"),
        "(v)");
    if (reply == nullptr)
        return false;
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    const bool hosted =
        g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
    g_variant_unref(value);
    g_variant_unref(reply);
    return hosted;
}

bool onGnome(const std::string& currentDesktop) {
    return (":" + currentDesktop + ":").find(":GNOME:") != std::string::npos;
}

bool xembedTray() {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr)
        return false;
    const std::string selection = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(display));
    const Atom atom = XInternAtom(display, selection.c_str(), True);
    const bool owned = atom != None && XGetSelectionOwner(display, atom) != None;
    XCloseDisplay(display);
    return owned;
}

}  // namespace

CheckLine probeDnsSd(const std::string& name, const std::string& type,
                     std::chrono::milliseconds limit) {
    CheckLine line;
    Registration registration;
    registration.poll = avahi_simple_poll_new();
    if (registration.poll == nullptr) {
        line.found = "out of memory";
        return line;
    }
    int error = 0;
    AvahiClient* client =
        avahi_client_new(avahi_simple_poll_get(registration.poll), AvahiClientFlags(0),
                         &clientChanged, &registration, &error);
    if (client == nullptr) {
        avahi_simple_poll_free(registration.poll);
        line.found =
            std::string("the Avahi daemon does not answer (") + avahi_strerror(error) + ")";
        line.mend =
            "sudo apt-get install avahi-daemon && sudo systemctl enable --now "
            "avahi-daemon (Fedora: sudo dnf install avahi)";
        return line;
    }
    const std::string instance = serviceInstanceName(name);
    const std::string version =
        avahi_client_get_version_string(client) ? avahi_client_get_version_string(client) : "Avahi";
    AvahiEntryGroup* group = avahi_entry_group_new(client, &groupChanged, &registration);
    // The discard port: the registration lives only for this look.
    if (group == nullptr ||
        avahi_entry_group_add_service(group, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC,
                                      AvahiPublishFlags(0), instance.c_str(), type.c_str(), nullptr,
                                      nullptr, 9, nullptr) < 0 ||
        avahi_entry_group_commit(group) < 0) {
        line.found = version + " answers, but \"" + instance +
                     "\" cannot be published: " + avahi_strerror(avahi_client_errno(client));
        line.mend = "sudo systemctl restart avahi-daemon";
    } else {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!registration.state && !registration.clientError &&
               std::chrono::steady_clock::now() < end) {
            if (avahi_simple_poll_iterate(registration.poll, 100) != 0)
                break;
        }
        if (registration.state == AVAHI_ENTRY_GROUP_ESTABLISHED) {
            line.ok = true;
            line.found = version + " answers; \"" + instance + "\" can be published";
        } else if (registration.state == AVAHI_ENTRY_GROUP_COLLISION) {
            line.ok = true;
            line.found = version + " answers; \"" + instance +
                         "\" is taken on the network, so the agent takes the next free name "
                         "(\"" +
                         instance + " #2\", …)";
        } else {
            line.found = version + " answers, but did not publish \"" + instance + "\"";
            line.mend = "journalctl -u avahi-daemon; sudo systemctl restart avahi-daemon";
        }
    }
    if (group != nullptr)
        avahi_entry_group_free(group);
    avahi_client_free(client);
    avahi_simple_poll_free(registration.poll);
    return line;
}

CheckLine probeTcpPort() {
    CheckLine line;
    ifaddrs* addresses = nullptr;
    if (::getifaddrs(&addresses) != 0) {
        line.found = std::string("the network addresses cannot be read: ") + std::strerror(errno);
        return line;
    }
    std::string tried;
    int error = 0;
    // IPv4 first: what a tablet on a home network usually reaches.
    for (const int family : {AF_INET, AF_INET6}) {
        for (const ifaddrs* each = addresses; each != nullptr && !line.ok; each = each->ifa_next) {
            if (each->ifa_addr == nullptr || each->ifa_addr->sa_family != family ||
                (each->ifa_flags & IFF_UP) == 0 || (each->ifa_flags & IFF_LOOPBACK) != 0 ||
                linkLocal(each->ifa_addr))
                continue;
            const std::string address = addressText(each->ifa_addr);
            if (const auto port = freePort(each->ifa_addr, error)) {
                line.ok = true;
                line.found = "port " + std::to_string(*port) + " is free on " + address + " (" +
                             each->ifa_name + "); the agent takes a free one at each start";
            } else if (tried.empty()) {
                tried = address;
            }
        }
    }
    ::freeifaddrs(addresses);
    if (line.ok)
        return line;
    if (tried.empty()) {
        line.found = "no network address but loopback";
        line.mend = "connect this computer to the tablet's network (Wi-Fi or Ethernet)";
    } else {
        line.found = "no TCP port can be opened on " + tried + ": " + std::strerror(error);
        line.mend =
            "check the firewall and the local port range (sysctl "
            "net.ipv4.ip_local_port_range)";
    }
    return line;
}

CheckLine probeAccessibility(bool sessionBus) {
    CheckLine line;
    if (!sessionBus) {
        line.found =
            "no session bus, so no accessibility bus; the Pro Tools commands need a "
            "desktop session";
        line.mend = "run the agent in the desktop session";
        return line;
    }
    // Asked only while the launcher runs: a call would otherwise start it, and the check
    // starts nothing.
    GDBusConnection* bus = openSessionBus();
    const bool launcher = bus != nullptr && nameHasOwner(bus, "org.a11y.Bus");
    if (bus != nullptr) {
        g_dbus_connection_close_sync(bus, nullptr, nullptr);
        g_object_unref(bus);
    }
    const auto enabled = launcher ? AccessibilityStatus::enabled() : std::nullopt;
    if (!enabled) {
        line.found = "no accessibility bus on the session bus";
        line.mend =
            "sudo apt-get install at-spi2-core (Fedora: sudo dnf install at-spi2-core), "
            "then log in again";
    } else if (!*enabled) {
        line.found = "the accessibility bus is there, switched off";
        line.mend =
            "gsettings set org.gnome.desktop.interface toolkit-accessibility true, then "
            "restart the DAW";
    } else {
        line.ok = true;
        line.found = "the accessibility bus is there, switched on";
    }
    return line;
}

CheckLine probeDesktop(bool display, bool sessionBus, const std::string& currentDesktop) {
    CheckLine line;
    if (!display || !sessionBus) {
        line.ok = true;
        line.found =
            "no graphical session here: the agent draws its menu on the terminal, or "
            "writes it to the log";
        return line;
    }
    GDBusConnection* bus = openSessionBus();
    const bool watcher = bus != nullptr && nameHasOwner(bus, "org.kde.StatusNotifierWatcher");
    const bool hosted = watcher && panelHostRegistered(bus);
    const bool notifications =
        bus != nullptr && (nameHasOwner(bus, "org.freedesktop.Notifications") ||
                           activatable(bus, "org.freedesktop.Notifications"));
    if (bus != nullptr) {
        g_dbus_connection_close_sync(bus, nullptr, nullptr);
        g_object_unref(bus);
    }
    if (hosted) {
        line.ok = true;
        line.found = "a panel shows status items: the agent's item is there";
    } else if (xembedTray()) {
        line.ok = true;
        line.found = "no panel shows status items; an XEmbed tray shows the agent's icon";
    } else if (notifications) {
        line.ok = true;
        line.found =
            "no panel or tray shows the agent's item; desktop notifications tell of its "
            "changes";
        if (onGnome(currentDesktop))
            line.found += " (for the item: gnome-shell-extension-appindicator)";
    } else {
        line.found = "no panel, tray or notification server shows the agent";
        line.mend = panelItemAdvice(currentDesktop);
    }
    return line;
}

CheckLine probeRunningAgent(const std::string& programName) {
    CheckLine line;
    const pid_t self = ::getpid();
    const uid_t user = ::getuid();
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string pid = entry.path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos || pid == std::to_string(self))
            continue;
        struct stat status {};
        if (::stat(entry.path().c_str(), &status) != 0 || status.st_uid != user)
            continue;
        std::error_code unreadable;
        std::string program = std::filesystem::read_symlink(entry.path() / "exe", unreadable);
        if (unreadable)
            continue;
        const std::string deleted = " (deleted)";
        if (program.size() > deleted.size() &&
            program.compare(program.size() - deleted.size(), deleted.size(), deleted) == 0)
            program.resize(program.size() - deleted.size());
        if (std::filesystem::path(program).filename() == programName) {
            line.ok = true;
            line.found = "running: process " + pid + " (" + program + ")";
            return line;
        }
    }
    line.found = "not running";
    line.mend = "start it: velmora, or from the desktop's menu";
    return line;
}

}  // namespace platform::linux_backend
