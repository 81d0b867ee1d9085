#include "platform/linux/atspi/atspi_accessibility.hpp"

#include <gio/gio.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <utility>

#include "platform/linux/atspi/atspi_mapping.hpp"
#include "platform/linux/atspi/dbus_call.hpp"

namespace platform::linux_backend {
namespace {

using namespace std::chrono_literals;
using atspi_mapping::Place;

// Bounds on what another program can make the walks do.
constexpr std::size_t childLimit = 4096;
constexpr std::size_t wholeListLimit = 256;
constexpr std::size_t applicationLimit = 512;
constexpr int menuBarSearchDepth = 6;
constexpr int menuBarSearchNodes = 2000;
constexpr int textLimit = 65536;
// Until the automation sets its messaging timeout, requests wait as long as they would
// afterwards, so that a hung application cannot stall the lookup itself.
constexpr float timeoutBeforeAnySet = 1.5f;
constexpr auto connectLimit = 2s;
// The bus itself and the registry answer at once when they run.
constexpr int busTimeoutMs = 1000;

constexpr const char* registry = "org.a11y.atspi.Registry";
constexpr const char* registryRoot = "/org/a11y/atspi/accessible/root";
constexpr const char* accessibleInterface = "org.a11y.atspi.Accessible";

struct Ref {
    std::string owner;
    std::string path;
};

// One element: an AT-SPI object by its owner on the bus and its path, or the menu AT-SPI leaves
// out between an entry and the entries of its submenu (the same object, seen as the submenu).
class AtspiElement final : public AxObject {
  public:
    enum class Kind { object, submenu };

    AtspiElement(Ref ref, Kind k, Place p)
        : owner(std::move(ref.owner)), path(std::move(ref.path)), kind(k), place(p) {}

    const std::string owner;
    const std::string path;
    const Kind kind;
    const Place place;
};

class AtspiKey final : public AxObject {
  public:
    AtspiKey(std::uint32_t symbol, bool pressed) : keysym(symbol), down(pressed) {}
    const std::uint32_t keysym;
    const bool down;
};

AxElement handle(const Ref& ref, AtspiElement::Kind kind = AtspiElement::Kind::object,
                 Place place = Place::anywhere) {
    return AxElement(std::make_shared<AtspiElement>(ref, kind, place));
}

const AtspiElement* elementOf(const AxElement& handle) {
    return dynamic_cast<const AtspiElement*>(handle.object().get());
}

// The calls on one object, each bounded by the timeout.
class Calls {
  public:
    Calls(GDBusConnection* bus, const Ref& ref, int timeoutMs)
        : bus_(bus), ref_(ref), timeoutMs_(timeoutMs) {}

    GVariant* call(const char* interface, const char* method, GVariant* parameters,
                   const char* replyType) const {
        return dbus_call::call(bus_, ref_.owner.c_str(), ref_.path.c_str(), interface, method,
                               parameters, G_VARIANT_TYPE(replyType), timeoutMs_);
    }

    std::optional<std::string> text(const char* interface, const char* name) const {
        return dbus_call::textProperty(bus_, ref_.owner.c_str(), ref_.path.c_str(), interface, name,
                                       timeoutMs_);
    }

    // A reply of one boolean: whether it said yes.
    bool yes(const char* interface, const char* method, GVariant* parameters = nullptr) const {
        GVariant* reply = call(interface, method, parameters, "(b)");
        if (reply == nullptr)
            return false;
        gboolean answer = FALSE;
        g_variant_get(reply, "(b)", &answer);
        g_variant_unref(reply);
        return answer != FALSE;
    }

    AtspiRole role() const {
        GVariant* reply = call(accessibleInterface, "GetRole", nullptr, "(u)");
        if (reply == nullptr)
            return ATSPI_ROLE_INVALID;
        guint32 role = 0;
        g_variant_get(reply, "(u)", &role);
        g_variant_unref(reply);
        return static_cast<AtspiRole>(role);
    }

    // The object's states as AT-SPI sends them, 32 to a word; nothing when unreadable.
    std::optional<std::vector<guint32>> states() const {
        GVariant* reply = call(accessibleInterface, "GetState", nullptr, "(au)");
        if (reply == nullptr)
            return std::nullopt;
        GVariant* words = g_variant_get_child_value(reply, 0);
        gsize count = 0;
        const auto* bits =
            static_cast<const guint32*>(g_variant_get_fixed_array(words, &count, sizeof(guint32)));
        std::vector<guint32> copy(bits, bits + count);
        g_variant_unref(words);
        g_variant_unref(reply);
        return copy;
    }

    bool hasState(AtspiStateType state) const {
        const auto words = states();
        return words && contains(*words, state);
    }

    static bool contains(const std::vector<guint32>& words, AtspiStateType state) {
        const auto index = static_cast<std::size_t>(state) / 32;
        return index < words.size() && (words[index] & (1u << (state % 32))) != 0;
    }

    bool implements(const char* interface) const {
        GVariant* reply = call(accessibleInterface, "GetInterfaces", nullptr, "(as)");
        if (reply == nullptr)
            return false;
        GVariantIter* names = nullptr;
        g_variant_get(reply, "(as)", &names);
        bool found = false;
        const gchar* name = nullptr;
        while (!found && g_variant_iter_next(names, "&s", &name))
            found = g_strcmp0(name, interface) == 0;
        g_variant_iter_free(names);
        g_variant_unref(reply);
        return found;
    }

    // The object's children, at most childLimit of them. A few come in one call; a container
    // with more is asked child by child, so that no single reply has to hold (and the
    // application build) thousands of them at once.
    std::vector<Ref> children() const {
        std::vector<Ref> found;
        GVariant* count = nullptr;
        if (GVariant* reply =
                call("org.freedesktop.DBus.Properties", "Get",
                     g_variant_new("(ss)", accessibleInterface, "ChildCount"), "(v)")) {
            g_variant_get(reply, "(v)", &count);
            g_variant_unref(reply);
        }
        gint32 children = 0;
        if (count != nullptr) {
            if (g_variant_is_of_type(count, G_VARIANT_TYPE_INT32))
                children = g_variant_get_int32(count);
            g_variant_unref(count);
        }
        if (children <= 0)
            return found;
        if (static_cast<std::size_t>(children) <= wholeListLimit) {
            GVariant* reply = call(accessibleInterface, "GetChildren", nullptr, "(a(so))");
            if (reply == nullptr)
                return found;
            GVariantIter* list = nullptr;
            g_variant_get(reply, "(a(so))", &list);
            const gchar* owner = nullptr;
            const gchar* path = nullptr;
            while (found.size() < childLimit && g_variant_iter_next(list, "(&s&o)", &owner, &path))
                found.push_back({owner, path});
            g_variant_iter_free(list);
            g_variant_unref(reply);
            return found;
        }
        for (gint32 i = 0; i < children && found.size() < childLimit; ++i) {
            GVariant* reply =
                call(accessibleInterface, "GetChildAtIndex", g_variant_new("(i)", i), "((so))");
            if (reply == nullptr)
                continue;
            const gchar* owner = nullptr;
            const gchar* path = nullptr;
            g_variant_get(reply, "((&s&o))", &owner, &path);
            found.push_back({owner, path});
            g_variant_unref(reply);
        }
        return found;
    }

  private:
    GDBusConnection* bus_;
    Ref ref_;
    int timeoutMs_;
};

Ref refOf(const AtspiElement& element) {
    return {element.owner, element.path};
}

std::vector<AxElement> handles(const std::vector<Ref>& refs, Place place) {
    std::vector<AxElement> elements;
    elements.reserve(refs.size());
    for (const auto& ref : refs)
        elements.push_back(handle(ref, AtspiElement::Kind::object, place));
    return elements;
}

std::vector<AxElement> children(const Calls& calls, const AtspiElement& element) {
    if (element.kind == AtspiElement::Kind::submenu)
        return handles(calls.children(), Place::anywhere);
    const AtspiRole role = calls.role();
    if (atspi_mapping::opensSubmenu(role))
        return {handle(refOf(element), AtspiElement::Kind::submenu)};
    return handles(calls.children(),
                   role == ATSPI_ROLE_MENU_BAR ? Place::inMenuBar : Place::anywhere);
}

// The first menu bar below the application, breadth first: GTK puts it inside the window.
AxElement menuBarBelow(GDBusConnection* bus, const Ref& application, int timeoutMs) {
    std::vector<Ref> level{application};
    int visited = 0;
    for (int depth = 0; depth <= menuBarSearchDepth && !level.empty(); ++depth) {
        std::vector<Ref> next;
        for (const auto& ref : level) {
            if (visited++ >= menuBarSearchNodes)
                return {};
            const Calls calls(bus, ref, timeoutMs);
            if (depth > 0 && calls.role() == ATSPI_ROLE_MENU_BAR)
                return handle(ref);
            if (depth < menuBarSearchDepth) {
                auto below = calls.children();
                next.insert(next.end(), std::make_move_iterator(below.begin()),
                            std::make_move_iterator(below.end()));
            }
        }
        level = std::move(next);
    }
    return {};
}

AxValue valueOf(const Calls& calls) {
    GVariant* count = nullptr;
    // CharacterCount is a property; the text comes by range.
    if (GVariant* reply =
            calls.call("org.freedesktop.DBus.Properties", "Get",
                       g_variant_new("(ss)", "org.a11y.atspi.Text", "CharacterCount"), "(v)")) {
        g_variant_get(reply, "(v)", &count);
        g_variant_unref(reply);
    }
    if (count == nullptr)
        return {};
    gint32 characters = 0;
    if (g_variant_is_of_type(count, G_VARIANT_TYPE_INT32))
        characters = g_variant_get_int32(count);
    g_variant_unref(count);
    GVariant* reply =
        calls.call("org.a11y.atspi.Text", "GetText",
                   g_variant_new("(ii)", 0, std::clamp(characters, 0, textLimit)), "(s)");
    if (reply == nullptr)
        return {};
    const gchar* text = nullptr;
    g_variant_get(reply, "(&s)", &text);
    AxValue value = std::string(text != nullptr ? text : "");
    g_variant_unref(reply);
    return value;
}

// The process behind a name on the bus, or 0.
std::int32_t processOf(GDBusConnection* bus, const std::string& owner) {
    GVariant* reply =
        dbus_call::call(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                        "org.freedesktop.DBus", "GetConnectionUnixProcessID",
                        g_variant_new("(s)", owner.c_str()), G_VARIANT_TYPE("(u)"), busTimeoutMs);
    if (reply == nullptr)
        return 0;
    guint32 id = 0;
    g_variant_get(reply, "(u)", &id);
    g_variant_unref(reply);
    return static_cast<std::int32_t>(id);
}

}  // namespace

AtspiAccessibility::AtspiAccessibility(Queue& axQueue, asio::io_context& axIo,
                                       std::function<void(bool fromMenu)> offerToEnable)
    : axQueue_(axQueue),
      offerToEnable_(std::move(offerToEnable)),
      switch_(axQueue, axIo),
      context_(g_main_context_new()),
      timeoutMs_(atspi_mapping::timeoutMilliseconds(timeoutBeforeAnySet)) {
    axQueue_.post([this] { queueThread_ = std::this_thread::get_id(); });
}

AtspiAccessibility::~AtspiAccessibility() {
    if (bus_ != nullptr) {
        g_dbus_connection_close(bus_, nullptr, nullptr, nullptr);
        g_object_unref(bus_);
    }
    g_main_context_unref(context_);
}

bool AtspiAccessibility::onQueue() const {
    return queueThread_.load() == std::this_thread::get_id();
}

bool AtspiAccessibility::isProcessTrusted() {
    // The last answer, which the launcher's signals keep current as they arrive. Asking the
    // launcher again here would cost the counter watch a D-Bus round trip at every reading
    // while accessibility is off, four wakeups every 2 s, for nothing the signal does not say.
    return switch_.usable();
}

bool AtspiAccessibility::isProcessTrustedWithPrompt() {
    if (isProcessTrusted())
        return true;
    if (offerToEnable_)
        offerToEnable_(!onQueue());
    return false;
}

void AtspiAccessibility::onTrustChange(std::function<void()> changed) {
    switch_.onChange(std::move(changed));
}

GDBusConnection* AtspiAccessibility::bus() {
    if (!isProcessTrusted())
        return nullptr;
    const std::string address = switch_.address();
    if (bus_ != nullptr && address == busAddress_ && !g_dbus_connection_is_closed(bus_))
        return bus_;
    if (bus_ != nullptr) {
        g_dbus_connection_close(bus_, nullptr, nullptr, nullptr);
        g_object_unref(bus_);
    }
    bus_ = dbus_call::connect(address, context_, connectLimit);
    busAddress_ = address;
    return bus_;
}

std::vector<RunningApplication> AtspiAccessibility::runningApplications() {
    std::vector<RunningApplication> running;
    GDBusConnection* connection = bus();
    if (connection == nullptr)
        return running;
    const Ref root{registry, registryRoot};
    const auto applications = Calls(connection, root, busTimeoutMs).children();
    for (const auto& application : applications) {
        if (running.size() >= applicationLimit)
            break;
        RunningApplication entry;
        entry.bundleIdentifier =
            Calls(connection, application, timeoutMs_).text(accessibleInterface, "Name");
        entry.processIdentifier = processOf(connection, application.owner);
        running.push_back(std::move(entry));
    }
    return running;
}

AxElement AtspiAccessibility::applicationElement(std::int32_t processIdentifier) {
    GDBusConnection* connection = bus();
    if (connection == nullptr || processIdentifier <= 0)
        return handle({"", ""});
    const Ref root{registry, registryRoot};
    for (const auto& application : Calls(connection, root, busTimeoutMs).children()) {
        if (processOf(connection, application.owner) == processIdentifier)
            return handle(application);
    }
    // Like the other platforms, an element anyway; nothing answers through it.
    return handle({"", ""});
}

void AtspiAccessibility::setMessagingTimeout(const AxElement&, float seconds) {
    // This backend talks to one application at a time: one timeout for every call.
    timeoutMs_ = atspi_mapping::timeoutMilliseconds(seconds);
}

AxValue AtspiAccessibility::attributeValue(const AxElement& handle, std::string_view attribute) {
    const AtspiElement* element = elementOf(handle);
    if (element == nullptr || element->owner.empty() || bus_ == nullptr)
        return {};
    const Ref ref = refOf(*element);
    const Calls calls(bus_, ref, timeoutMs_);
    const bool submenu = element->kind == AtspiElement::Kind::submenu;

    if (attribute == "AXChildren")
        return children(calls, *element);
    if (attribute == "AXRole") {
        if (submenu)
            return std::string("AXMenu");
        const AtspiRole role = calls.role();
        if (role == ATSPI_ROLE_INVALID)
            return {};
        return std::string(atspi_mapping::roleName(role, element->place));
    }
    if (attribute == "AXTitle") {
        if (auto name = calls.text(accessibleInterface, "Name"))
            return *name;
        return {};
    }
    if (submenu)
        return {};
    if (attribute == "AXMenuBar")
        return menuBarBelow(bus_, ref, timeoutMs_);
    if (attribute == "AXWindows")
        return handles(calls.children(), Place::anywhere);
    if (attribute == "AXMenuItemMarkChar") {
        if (!atspi_mapping::carriesMark(calls.role()))
            return {};
        return std::string(calls.hasState(ATSPI_STATE_CHECKED) ? atspi_mapping::checkMark : "");
    }
    if (attribute == "AXValue")
        return valueOf(calls);
    if (attribute == "AXFocused")
        return calls.hasState(ATSPI_STATE_FOCUSED);
    if (attribute == "AXDescription") {
        if (auto description = calls.text(accessibleInterface, "Description"))
            return *description;
        return {};
    }
    if (attribute == "AXIdentifier") {
        auto identifier = calls.text(accessibleInterface, "AccessibleId");
        if (!identifier || identifier->empty())
            return {};
        return *identifier;
    }
    // AT-SPI has no help text ("AXHelp") nor anything else the automation reads.
    return {};
}

AxSettable AtspiAccessibility::isAttributeSettable(const AxElement& handle,
                                                   std::string_view attribute) {
    const AtspiElement* element = elementOf(handle);
    if (element == nullptr || element->owner.empty() || bus_ == nullptr ||
        element->kind == AtspiElement::Kind::submenu)
        return {};
    const Ref ref = refOf(*element);
    const Calls calls(bus_, ref, timeoutMs_);
    const auto states = calls.states();
    if (!states)
        return {};
    AxSettable answer;
    answer.succeeded = !Calls::contains(*states, ATSPI_STATE_DEFUNCT);
    if (attribute == "AXValue" && Calls::contains(*states, ATSPI_STATE_EDITABLE))
        answer.settable = calls.implements("org.a11y.atspi.EditableText");
    else if (attribute == "AXFocused")
        answer.settable = Calls::contains(*states, ATSPI_STATE_FOCUSABLE);
    return answer;
}

bool AtspiAccessibility::setAttributeValue(const AxElement& handle, std::string_view attribute,
                                           const AxValue& value) {
    const AtspiElement* element = elementOf(handle);
    if (element == nullptr || element->owner.empty() || bus_ == nullptr ||
        element->kind == AtspiElement::Kind::submenu)
        return false;
    const Ref ref = refOf(*element);
    const Calls calls(bus_, ref, timeoutMs_);
    if (attribute == "AXValue") {
        const auto* text = std::get_if<std::string>(&value);
        if (text == nullptr)
            return false;
        return calls.yes("org.a11y.atspi.EditableText", "SetTextContents",
                         g_variant_new("(s)", text->c_str()));
    }
    if (attribute == "AXFocused") {
        const auto* focus = std::get_if<bool>(&value);
        // Focus can be given, not taken away.
        if (focus == nullptr || !*focus)
            return false;
        return calls.yes("org.a11y.atspi.Component", "GrabFocus");
    }
    return false;
}

bool AtspiAccessibility::performAction(const AxElement& handle, std::string_view action) {
    const AtspiElement* element = elementOf(handle);
    if (action != "AXPress" || element == nullptr || element->owner.empty() || bus_ == nullptr ||
        element->kind == AtspiElement::Kind::submenu)
        return false;
    const Ref ref = refOf(*element);
    const Calls calls(bus_, ref, timeoutMs_);
    GVariant* reply = calls.call("org.a11y.atspi.Action", "GetActions", nullptr, "(a(sss))");
    if (reply == nullptr)
        return false;
    std::vector<std::string> names;
    GVariantIter* list = nullptr;
    g_variant_get(reply, "(a(sss))", &list);
    const gchar* name = nullptr;
    while (names.size() < childLimit &&
           g_variant_iter_next(list, "(&s&s&s)", &name, nullptr, nullptr))
        names.emplace_back(name);
    g_variant_iter_free(list);
    g_variant_unref(reply);
    // An element with one unnamed action is pressed by that one.
    auto index = atspi_mapping::pressAction(names);
    if (!index && names.size() == 1)
        index = 0;
    if (!index)
        return false;
    return calls.yes("org.a11y.atspi.Action", "DoAction", g_variant_new("(i)", *index));
}

KeyEventSource AtspiAccessibility::createEventSource() {
    // The keys go through the accessibility bus; there is no source to keep.
    return {};
}

KeyEvent AtspiAccessibility::createKeyboardEvent(const KeyEventSource&, std::uint16_t virtualKey,
                                                 bool keyDown) {
    const auto keysym = atspi_mapping::keysym(virtualKey);
    if (!keysym)
        return {};
    return KeyEvent(std::make_shared<AtspiKey>(*keysym, keyDown));
}

void AtspiAccessibility::postToProcess(std::int32_t processIdentifier, const KeyEvent& event) {
    const auto* key = dynamic_cast<const AtspiKey*>(event.object().get());
    // AT-SPI types a key by its symbol as a press and release in one; the release is spent.
    if (key == nullptr || !key->down)
        return;
    const AxElement root = applicationElement(processIdentifier);
    const AtspiElement* application = elementOf(root);
    if (application == nullptr || application->owner.empty())
        return;
    // Synthetic keys go to whatever has the keyboard focus, not to a process: they are typed
    // only while one of the application's windows is the active one.
    bool active = false;
    for (const auto& window : Calls(bus_, refOf(*application), timeoutMs_).children()) {
        if (Calls(bus_, window, timeoutMs_).hasState(ATSPI_STATE_ACTIVE)) {
            active = true;
            break;
        }
    }
    if (!active)
        return;
    GVariant* reply =
        dbus_call::call(bus_, registry, "/org/a11y/atspi/registry/deviceeventcontroller",
                        "org.a11y.atspi.DeviceEventController", "GenerateKeyboardEvent",
                        g_variant_new("(isu)", static_cast<gint32>(key->keysym), "",
                                      static_cast<guint32>(ATSPI_KEY_SYM)),
                        nullptr, busTimeoutMs);
    if (reply != nullptr)
        g_variant_unref(reply);
}

}  // namespace platform::linux_backend
