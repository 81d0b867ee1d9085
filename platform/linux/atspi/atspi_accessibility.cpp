#include "platform/linux/atspi/atspi_accessibility.hpp"

#include <atspi/atspi.h>
#include <dbus/dbus.h>
#include <dlfcn.h>

#include <chrono>
#include <string>
#include <utility>

#include "platform/linux/atspi/accessibility_status.hpp"
#include "platform/linux/atspi/atspi_mapping.hpp"

// libatspi 2.46 attaches each connection it opens to GLib's global default main context, also
// after atspi_set_main_context(): the accessibility bus in atspi_init(), and the connection to
// each application when that application's bus address arrives. In this agent the default
// context is the desktop's main loop on the main thread, which would then read and dispatch
// those connections while the accessibility queue waits on them; libdbus aborts when a watch is
// removed under it. libatspi calls its own exported setup function through the dynamic linker,
// so this definition in the program takes its place: a connection set up for the default context
// from a thread that has a default context of its own goes on that one instead.
extern "C" void atspi_dbus_connection_setup_with_g_main(DBusConnection* connection,
                                                        GMainContext* context) {
    using Setup = void (*)(DBusConnection*, GMainContext*);
    static const auto library =
        reinterpret_cast<Setup>(dlsym(RTLD_NEXT, "atspi_dbus_connection_setup_with_g_main"));
    if (library == nullptr)
        return;
    GMainContext* own = g_main_context_get_thread_default();
    if (own != nullptr && (context == nullptr || context == g_main_context_default()))
        context = own;
    library(connection, context);
}

namespace platform::linux_backend {
namespace {

using atspi_mapping::Place;

// Bounds on what another program can make the walks do.
constexpr int childLimit = 4096;
constexpr int applicationLimit = 512;
constexpr int menuBarSearchDepth = 6;
constexpr int menuBarSearchNodes = 2000;
constexpr int textLimit = 65536;
constexpr int drainLimit = 10000;
constexpr auto drainInterval = std::chrono::seconds(1);
// Until the automation sets its messaging timeout, requests wait as long as they would
// afterwards, so that a hung application cannot stall the lookup itself.
constexpr float timeoutBeforeAnySet = 1.5f;

// One element: an AT-SPI object, or the menu AT-SPI leaves out between an entry and the
// entries of its submenu (the same object, seen as the submenu).
class AtspiElement final : public AxObject {
  public:
    enum class Kind { object, submenu };

    // Takes over a reference to `accessible`, which may be null (an element that yields
    // nothing).
    AtspiElement(AtspiAccessible* accessible, Kind kind, Place place)
        : accessible_(accessible), kind_(kind), place_(place) {}
    ~AtspiElement() override {
        if (accessible_ != nullptr)
            g_object_unref(accessible_);
    }

    AtspiAccessible* accessible() const { return accessible_; }
    Kind kind() const { return kind_; }
    Place place() const { return place_; }

  private:
    AtspiAccessible* accessible_;
    Kind kind_;
    Place place_;
};

class AtspiKey final : public AxObject {
  public:
    AtspiKey(std::uint32_t symbol, bool pressed) : keysym(symbol), down(pressed) {}
    const std::uint32_t keysym;
    const bool down;
};

AxElement handle(AtspiAccessible* accessible, AtspiElement::Kind kind = AtspiElement::Kind::object,
                 Place place = Place::anywhere) {
    return AxElement(std::make_shared<AtspiElement>(accessible, kind, place));
}

const AtspiElement* elementOf(const AxElement& handle) {
    return dynamic_cast<const AtspiElement*>(handle.object().get());
}

// Errors are answered as absence; the text is of no use to the automation.
template <class T>
T orNothing(T value, GError* error) {
    if (error != nullptr)
        g_error_free(error);
    return value;
}

std::optional<std::string> takeText(gchar* text, GError* error) {
    if (error != nullptr) {
        g_error_free(error);
        g_free(text);
        return std::nullopt;
    }
    if (text == nullptr)
        return std::nullopt;
    std::string copy(text);
    g_free(text);
    return copy;
}

AtspiRole roleOf(AtspiAccessible* object) {
    GError* error = nullptr;
    const AtspiRole role = atspi_accessible_get_role(object, &error);
    return orNothing(error != nullptr ? ATSPI_ROLE_INVALID : role, error);
}

bool hasState(AtspiAccessible* object, AtspiStateType state) {
    AtspiStateSet* states = atspi_accessible_get_state_set(object);
    if (states == nullptr)
        return false;
    const bool contains = atspi_state_set_contains(states, state) != FALSE;
    g_object_unref(states);
    return contains;
}

// The object's children with a reference each, at most childLimit of them.
std::vector<AtspiAccessible*> childrenOf(AtspiAccessible* object) {
    std::vector<AtspiAccessible*> children;
    GError* error = nullptr;
    const gint count = atspi_accessible_get_child_count(object, &error);
    if (error != nullptr) {
        g_error_free(error);
        return children;
    }
    for (gint i = 0; i < count && i < childLimit; ++i) {
        AtspiAccessible* child = atspi_accessible_get_child_at_index(object, i, &error);
        if (error != nullptr) {
            g_error_free(error);
            error = nullptr;
            continue;
        }
        if (child != nullptr)
            children.push_back(child);
    }
    return children;
}

std::vector<AxElement> handles(std::vector<AtspiAccessible*> objects, Place place) {
    std::vector<AxElement> elements;
    elements.reserve(objects.size());
    for (auto* object : objects)
        elements.push_back(handle(object, AtspiElement::Kind::object, place));
    return elements;
}

std::vector<AxElement> children(const AtspiElement& element) {
    AtspiAccessible* object = element.accessible();
    if (element.kind() == AtspiElement::Kind::submenu)
        return handles(childrenOf(object), Place::anywhere);
    const AtspiRole role = roleOf(object);
    if (atspi_mapping::opensSubmenu(role))
        return {handle(static_cast<AtspiAccessible*>(g_object_ref(object)),
                       AtspiElement::Kind::submenu)};
    return handles(childrenOf(object),
                   role == ATSPI_ROLE_MENU_BAR ? Place::inMenuBar : Place::anywhere);
}

// The first menu bar below the application, breadth first: GTK puts it inside the window.
AxElement menuBarBelow(AtspiAccessible* application) {
    std::vector<AtspiAccessible*> level{static_cast<AtspiAccessible*>(g_object_ref(application))};
    AtspiAccessible* found = nullptr;
    int visited = 0;
    for (int depth = 0; depth <= menuBarSearchDepth && found == nullptr && !level.empty();
         ++depth) {
        std::vector<AtspiAccessible*> next;
        for (auto* object : level) {
            if (found == nullptr && visited++ < menuBarSearchNodes) {
                if (depth > 0 && roleOf(object) == ATSPI_ROLE_MENU_BAR) {
                    found = static_cast<AtspiAccessible*>(g_object_ref(object));
                } else if (depth < menuBarSearchDepth) {
                    auto below = childrenOf(object);
                    next.insert(next.end(), below.begin(), below.end());
                }
            }
            g_object_unref(object);
        }
        level = std::move(next);
    }
    for (auto* object : level)
        g_object_unref(object);
    if (found == nullptr)
        return {};
    return handle(found);
}

// The signals atspi_init() subscribes to, to keep its caches and deliver events. This backend
// wants neither: nothing here keeps a cache or listens to events. Worse, libatspi handles some
// of them while it waits inside a call, with a call of its own, which blocks for good inside
// libdbus' dispatch. So they are unsubscribed and whatever came before is dropped.
void unsubscribeSignals(DBusConnection* bus) {
    static constexpr const char* rules[] = {
        "type='signal',interface='org.a11y.atspi.Cache',member='AddAccessible'",
        "type='signal',interface='org.a11y.atspi.Cache',member='RemoveAccessible'",
        "type='signal',interface='org.a11y.atspi.Event.Object',member='ChildrenChanged'",
        "type='signal',interface='org.a11y.atspi.Event.Object',member='PropertyChange'",
        "type='signal',interface='org.a11y.atspi.Event.Object',member='StateChanged'",
    };
    for (const char* rule : rules)
        dbus_bus_remove_match(bus, rule, nullptr);
    dbus_connection_flush(bus);
    while (DBusMessage* early = dbus_connection_pop_message(bus))
        dbus_message_unref(early);
}

// Whether the dynamic linker resolves libatspi's setup calls to the definition above.
bool connectionsStayOnQueue() {
    return dlsym(RTLD_DEFAULT, "atspi_dbus_connection_setup_with_g_main") ==
           reinterpret_cast<void*>(&atspi_dbus_connection_setup_with_g_main);
}

AxValue text(gchar* value, GError* error) {
    if (auto copy = takeText(value, error))
        return *copy;
    return {};
}

AxValue valueOf(AtspiAccessible* object) {
    AtspiText* textInterface = atspi_accessible_get_text_iface(object);
    if (textInterface == nullptr)
        return {};
    GError* error = nullptr;
    const gint count = atspi_text_get_character_count(textInterface, &error);
    AxValue value;
    if (error == nullptr)
        value = text(
            atspi_text_get_text(textInterface, 0, count < textLimit ? count : textLimit, &error),
            error);
    else
        g_error_free(error);
    g_object_unref(textInterface);
    return value;
}

}  // namespace

AtspiAccessibility::AtspiAccessibility(Queue& axQueue, std::function<void()> offerToEnable)
    : axQueue_(axQueue), offerToEnable_(std::move(offerToEnable)), context_(g_main_context_new()) {}

AtspiAccessibility::~AtspiAccessibility() {
    if (drainTimer_)
        drainTimer_->cancel();
    // libatspi keeps its connection for the life of the process; it stays on this context.
    g_main_context_unref(context_);
}

bool AtspiAccessibility::isProcessTrusted() {
    return AccessibilityStatus::usable();
}

bool AtspiAccessibility::isProcessTrustedWithPrompt() {
    if (AccessibilityStatus::usable())
        return true;
    if (offerToEnable_)
        offerToEnable_();
    return false;
}

bool AtspiAccessibility::ready() {
    if (connected_)
        return true;
    // libatspi gives up on a bus it cannot reach with a warning and no connection, for good.
    if (!AccessibilityStatus::usable())
        return false;
    // Without the setup function above in force (a program that does not export it), the
    // desktop's main loop would share libatspi's connections with this queue: stay off the bus.
    if (!connectionsStayOnQueue())
        return false;
    // The setup function above puts the connections libatspi opens on this thread's default
    // context; this queue's own, which only this queue iterates.
    if (!contextPushed_) {
        g_main_context_push_thread_default(context_);
        contextPushed_ = true;
    }
    if (atspi_init() < 0)
        return false;
    // Also the context libatspi runs its idle work on.
    atspi_set_main_context(context_);
    unsubscribeSignals(atspi_get_a11y_bus());
    // libatspi otherwise grants an application that registered in the last 15 s as long as
    // what is left of those 15 s for every request.
    atspi_set_timeout(atspi_mapping::timeoutMilliseconds(timeoutBeforeAnySet), 0);
    connected_ = true;
    drainTimer_ = axQueue_.startTimer(drainInterval, drainInterval, [this] { drain(); });
    return true;
}

void AtspiAccessibility::drain() {
    for (int i = 0; i < drainLimit && g_main_context_iteration(context_, FALSE) != FALSE; ++i) {
    }
}

std::vector<RunningApplication> AtspiAccessibility::runningApplications() {
    std::vector<RunningApplication> running;
    if (!ready())
        return running;
    drain();
    AtspiAccessible* desktop = atspi_get_desktop(0);
    if (desktop == nullptr)
        return running;
    auto applications = childrenOf(desktop);
    g_object_unref(desktop);
    int listed = 0;
    for (auto* application : applications) {
        if (listed++ < applicationLimit) {
            GError* error = nullptr;
            RunningApplication entry;
            entry.bundleIdentifier =
                takeText(atspi_accessible_get_name(application, &error), error);
            error = nullptr;
            const guint processIdentifier = atspi_accessible_get_process_id(application, &error);
            entry.processIdentifier = static_cast<std::int32_t>(
                orNothing(error != nullptr ? 0u : processIdentifier, error));
            running.push_back(std::move(entry));
        }
        g_object_unref(application);
    }
    return running;
}

AtspiAccessible* AtspiAccessibility::application(std::int32_t processIdentifier) {
    if (!ready() || processIdentifier <= 0)
        return nullptr;
    AtspiAccessible* desktop = atspi_get_desktop(0);
    if (desktop == nullptr)
        return nullptr;
    auto applications = childrenOf(desktop);
    g_object_unref(desktop);
    AtspiAccessible* found = nullptr;
    for (auto* candidate : applications) {
        GError* error = nullptr;
        const guint id = atspi_accessible_get_process_id(candidate, &error);
        if (found == nullptr && error == nullptr &&
            static_cast<std::int32_t>(id) == processIdentifier)
            found = static_cast<AtspiAccessible*>(g_object_ref(candidate));
        if (error != nullptr)
            g_error_free(error);
        g_object_unref(candidate);
    }
    return found;
}

AxElement AtspiAccessibility::applicationElement(std::int32_t processIdentifier) {
    return handle(application(processIdentifier));
}

void AtspiAccessibility::setMessagingTimeout(const AxElement&, float seconds) {
    // AT-SPI has one timeout for every call; this backend talks to one application at a time.
    // No longer wait for an application that registered only just now.
    atspi_set_timeout(atspi_mapping::timeoutMilliseconds(seconds), 0);
}

AxValue AtspiAccessibility::attributeValue(const AxElement& handle, std::string_view attribute) {
    const AtspiElement* element = elementOf(handle);
    if (element == nullptr || element->accessible() == nullptr)
        return {};
    AtspiAccessible* object = element->accessible();
    const bool submenu = element->kind() == AtspiElement::Kind::submenu;

    if (attribute == "AXChildren")
        return children(*element);
    if (attribute == "AXRole") {
        if (submenu)
            return std::string("AXMenu");
        const AtspiRole role = roleOf(object);
        if (role == ATSPI_ROLE_INVALID)
            return {};
        return std::string(atspi_mapping::roleName(role, element->place()));
    }
    if (attribute == "AXTitle") {
        GError* error = nullptr;
        return text(atspi_accessible_get_name(object, &error), error);
    }
    if (submenu)
        return {};
    if (attribute == "AXMenuBar")
        return menuBarBelow(object);
    if (attribute == "AXWindows")
        return handles(childrenOf(object), Place::anywhere);
    if (attribute == "AXMenuItemMarkChar") {
        if (!atspi_mapping::carriesMark(roleOf(object)))
            return {};
        return std::string(hasState(object, ATSPI_STATE_CHECKED) ? atspi_mapping::checkMark : "");
    }
    if (attribute == "AXValue")
        return valueOf(object);
    if (attribute == "AXFocused")
        return hasState(object, ATSPI_STATE_FOCUSED);
    if (attribute == "AXDescription") {
        GError* error = nullptr;
        return text(atspi_accessible_get_description(object, &error), error);
    }
    if (attribute == "AXIdentifier") {
        GError* error = nullptr;
        auto identifier = takeText(atspi_accessible_get_accessible_id(object, &error), error);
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
    if (element == nullptr || element->accessible() == nullptr ||
        element->kind() == AtspiElement::Kind::submenu)
        return {};
    AtspiAccessible* object = element->accessible();
    AtspiStateSet* states = atspi_accessible_get_state_set(object);
    if (states == nullptr)
        return {};
    AxSettable answer;
    answer.succeeded = atspi_state_set_contains(states, ATSPI_STATE_DEFUNCT) == FALSE;
    if (attribute == "AXValue" && atspi_state_set_contains(states, ATSPI_STATE_EDITABLE) != FALSE) {
        AtspiEditableText* editable = atspi_accessible_get_editable_text_iface(object);
        answer.settable = editable != nullptr;
        if (editable != nullptr)
            g_object_unref(editable);
    } else if (attribute == "AXFocused")
        answer.settable = atspi_state_set_contains(states, ATSPI_STATE_FOCUSABLE) != FALSE;
    g_object_unref(states);
    return answer;
}

bool AtspiAccessibility::setAttributeValue(const AxElement& handle, std::string_view attribute,
                                           const AxValue& value) {
    const AtspiElement* element = elementOf(handle);
    if (element == nullptr || element->accessible() == nullptr ||
        element->kind() == AtspiElement::Kind::submenu)
        return false;
    AtspiAccessible* object = element->accessible();
    GError* error = nullptr;
    if (attribute == "AXValue") {
        const auto* text = std::get_if<std::string>(&value);
        AtspiEditableText* editable = atspi_accessible_get_editable_text_iface(object);
        if (text == nullptr || editable == nullptr) {
            if (editable != nullptr)
                g_object_unref(editable);
            return false;
        }
        const gboolean done =
            atspi_editable_text_set_text_contents(editable, text->c_str(), &error);
        g_object_unref(editable);
        return orNothing(error == nullptr && done != FALSE, error);
    }
    if (attribute == "AXFocused") {
        const auto* focus = std::get_if<bool>(&value);
        // Focus can be given, not taken away.
        if (focus == nullptr || !*focus)
            return false;
        AtspiComponent* component = atspi_accessible_get_component_iface(object);
        if (component == nullptr)
            return false;
        const gboolean done = atspi_component_grab_focus(component, &error);
        g_object_unref(component);
        return orNothing(error == nullptr && done != FALSE, error);
    }
    return false;
}

bool AtspiAccessibility::performAction(const AxElement& handle, std::string_view action) {
    const AtspiElement* element = elementOf(handle);
    if (action != "AXPress" || element == nullptr || element->accessible() == nullptr ||
        element->kind() == AtspiElement::Kind::submenu)
        return false;
    AtspiAction* actions = atspi_accessible_get_action_iface(element->accessible());
    if (actions == nullptr)
        return false;
    GError* error = nullptr;
    const gint count = atspi_action_get_n_actions(actions, &error);
    std::vector<std::string> names;
    for (gint i = 0; error == nullptr && i < count && i < childLimit; ++i) {
        GError* nameError = nullptr;
        names.push_back(
            takeText(atspi_action_get_action_name(actions, i, &nameError), nameError).value_or(""));
    }
    bool done = false;
    if (error == nullptr) {
        // An element with one unnamed action is pressed by that one.
        auto index = atspi_mapping::pressAction(names);
        if (!index && names.size() == 1)
            index = 0;
        if (index)
            done = atspi_action_do_action(actions, *index, &error) != FALSE;
    }
    g_object_unref(actions);
    return orNothing(error == nullptr && done, error);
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
    // Synthetic keys go to whatever has the keyboard focus, not to a process: they are typed
    // only while one of the application's windows is the active one.
    AtspiAccessible* root = application(processIdentifier);
    if (root == nullptr)
        return;
    bool active = false;
    for (auto* window : childrenOf(root)) {
        active = active || hasState(window, ATSPI_STATE_ACTIVE);
        g_object_unref(window);
    }
    g_object_unref(root);
    if (!active)
        return;
    GError* error = nullptr;
    static_cast<void>(orNothing(atspi_generate_keyboard_event(static_cast<glong>(key->keysym),
                                                              nullptr, ATSPI_KEY_SYM, &error),
                                error));
}

}  // namespace platform::linux_backend
