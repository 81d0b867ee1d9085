#include "model_accessibility.hpp"

#include <algorithm>
#include <cmath>

namespace testing_support {
namespace {

// What a handle from the model holds: the element and the process it belongs to, so that a
// request knows which application's timeout bounds it.
struct ModelHandle final : platform::AxObject {
    ModelHandle(ModelElementPtr target, std::int32_t pid)
        : element(std::move(target)), processIdentifier(pid) {}
    ModelElementPtr element;
    std::int32_t processIdentifier;
};

struct ModelEventSource final : platform::AxObject {};

struct ModelKeyEvent final : platform::AxObject {
    ModelKeyEvent(std::uint16_t code, bool isDown) : key(code), down(isDown) {}
    std::uint16_t key;
    bool down;
};

const ModelHandle* handleOf(const platform::AxElement& element) {
    return dynamic_cast<const ModelHandle*>(element.object().get());
}

platform::AxElement makeHandle(ModelElementPtr element, std::int32_t processIdentifier) {
    return platform::AxElement(
        std::make_shared<ModelHandle>(std::move(element), processIdentifier));
}

std::string describe(const platform::AxValue& value) {
    if (const auto* text = std::get_if<std::string>(&value))
        return *text;
    if (const auto* flag = std::get_if<bool>(&value))
        return *flag ? "true" : "false";
    return "<" + std::to_string(value.index()) + ">";
}

}  // namespace

ModelElementPtr element(std::string label) {
    return std::make_shared<ModelElement>(std::move(label));
}

ModelElementPtr ModelElement::set(const std::string& attribute, Value value) {
    attributes[attribute] = std::move(value);
    return shared_from_this();
}

ModelElementPtr ModelElement::add(ModelElementPtr child) {
    auto& value = attributes["AXChildren"];
    if (!std::holds_alternative<std::vector<ModelElementPtr>>(value))
        value = std::vector<ModelElementPtr>{};
    std::get<std::vector<ModelElementPtr>>(value).push_back(std::move(child));
    return shared_from_this();
}

ModelElementPtr ModelElement::add(std::vector<ModelElementPtr> children) {
    for (auto& child : children)
        add(std::move(child));
    return shared_from_this();
}

ModelElementPtr ModelElement::settable(bool yes) {
    if (yes)
        settableNames.insert("AXValue");
    else
        settableNames.erase("AXValue");
    return shared_from_this();
}

const ModelElement::Value& ModelElement::get(const std::string& attribute) const {
    static const Value nothing;
    const auto found = attributes.find(attribute);
    return found == attributes.end() ? nothing : found->second;
}

std::string ModelElement::text(const std::string& attribute) const {
    const auto* value = std::get_if<std::string>(&get(attribute));
    return value ? *value : std::string();
}

std::vector<ModelElementPtr> ModelElement::children() const {
    const auto* list = std::get_if<std::vector<ModelElementPtr>>(&get("AXChildren"));
    return list ? *list : std::vector<ModelElementPtr>{};
}

ModelElementPtr ModelAccessibility::addApplication(std::optional<std::string> bundleIdentifier,
                                                   std::int32_t processIdentifier) {
    auto app =
        element(bundleIdentifier.value_or("application") + " " + std::to_string(processIdentifier));
    app->role("AXApplication");
    applications_.push_back({std::move(bundleIdentifier), processIdentifier, app, std::nullopt});
    return app;
}

void ModelAccessibility::removeApplication(std::int32_t processIdentifier) {
    std::erase_if(applications_, [&](const Application& app) {
        return app.processIdentifier == processIdentifier;
    });
}

ModelElement* ModelAccessibility::node(const platform::AxElement& handle) {
    const auto* model = handleOf(handle);
    return model ? model->element.get() : nullptr;
}

std::optional<std::chrono::milliseconds> ModelAccessibility::timeout(
    std::int32_t processIdentifier) const {
    for (const auto& app : applications_) {
        if (app.processIdentifier == processIdentifier)
            return app.timeout;
    }
    return std::nullopt;
}

ModelAccessibility::Application* ModelAccessibility::application(std::int32_t processIdentifier) {
    const auto found = std::find_if(
        applications_.begin(), applications_.end(),
        [&](const Application& app) { return app.processIdentifier == processIdentifier; });
    return found == applications_.end() ? nullptr : &*found;
}

bool ModelAccessibility::request(const platform::AxElement& handle) {
    const auto* model = handleOf(handle);
    if (model == nullptr)
        return false;
    const auto* app = application(model->processIdentifier);
    if (app == nullptr)
        return false;  // the process is gone: requests fail at once
    const auto limit = app->timeout.value_or(defaultTimeout);
    if (model->element->delay > limit) {
        elapsed += limit;
        return false;
    }
    elapsed += model->element->delay;
    return true;
}

platform::AxValue ModelAccessibility::toHandles(const ModelElement::Value& value,
                                                std::int32_t processIdentifier) {
    struct Convert {
        std::int32_t pid;
        platform::AxValue operator()(std::monostate) const { return {}; }
        platform::AxValue operator()(const std::string& text) const { return text; }
        platform::AxValue operator()(bool flag) const { return flag; }
        platform::AxValue operator()(const ModelElementPtr& element) const {
            if (!element)
                return {};
            return makeHandle(element, pid);
        }
        platform::AxValue operator()(const std::vector<ModelElementPtr>& elements) const {
            std::vector<platform::AxElement> handles;
            for (const auto& element : elements)
                handles.push_back(element ? makeHandle(element, pid) : platform::AxElement());
            return handles;
        }
    };
    return std::visit(Convert{processIdentifier}, value);
}

bool ModelAccessibility::isProcessTrusted() {
    ++quietChecks;
    return trusted;
}

bool ModelAccessibility::isProcessTrustedWithPrompt() {
    ++promptingChecks;
    if (!trusted) {
        ++prompts;
        record("prompt");
    }
    return trusted;
}

void ModelAccessibility::noteRead(std::string what) {
    if (recordsReads)
        reads.push_back(std::move(what));
}

std::vector<platform::RunningApplication> ModelAccessibility::runningApplications() {
    noteRead("running applications");
    std::vector<platform::RunningApplication> running;
    for (const auto& app : applications_)
        running.push_back({app.bundleIdentifier, app.processIdentifier});
    return running;
}

platform::AxElement ModelAccessibility::applicationElement(std::int32_t processIdentifier) {
    if (auto* app = application(processIdentifier))
        return makeHandle(app->element, processIdentifier);
    // Like the platform, hand out an element anyway; nothing answers through it.
    return makeHandle(element("no application"), processIdentifier);
}

void ModelAccessibility::setMessagingTimeout(const platform::AxElement& handle, float seconds) {
    const auto* model = handleOf(handle);
    if (model == nullptr)
        return;
    auto* app = application(model->processIdentifier);
    if (app != nullptr && app->element == model->element)
        app->timeout = std::chrono::milliseconds(std::lround(double{seconds} * 1000));
}

platform::AxValue ModelAccessibility::attributeValue(const platform::AxElement& handle,
                                                     std::string_view attribute) {
    const auto* target = node(handle);
    noteRead((target ? target->label : "?") + " " + std::string(attribute));
    if (!request(handle))
        return {};
    const auto* model = handleOf(handle);
    const std::string name(attribute);
    if (model->element->failingReads.count(name) != 0)
        return {};
    return toHandles(model->element->get(name), model->processIdentifier);
}

platform::AxSettable ModelAccessibility::isAttributeSettable(const platform::AxElement& handle,
                                                             std::string_view attribute) {
    const auto* target = node(handle);
    noteRead("settable " + (target ? target->label : "?") + " " + std::string(attribute));
    if (!request(handle))
        return {};
    const auto& element = *handleOf(handle)->element;
    if (element.settableQueryFails)
        return {};
    return {true, element.settableNames.count(std::string(attribute)) != 0};
}

bool ModelAccessibility::setAttributeValue(const platform::AxElement& handle,
                                           std::string_view attribute,
                                           const platform::AxValue& value) {
    auto* target = node(handle);
    const bool focus = attribute == "AXFocused" && value == platform::AxValue(true);
    std::string line = focus ? "focus " + (target ? target->label : "?")
                             : "set " + (target ? target->label : "?") + " " +
                                   std::string(attribute) + "=" + describe(value);
    const bool ok = request(handle) && !target->writesFail;
    if (ok) {
        if (const auto* text = std::get_if<std::string>(&value))
            target->attributes[std::string(attribute)] = *text;
        else if (const auto* flag = std::get_if<bool>(&value))
            target->attributes[std::string(attribute)] = *flag;
    } else {
        line += " failed";
    }
    record(std::move(line));
    return ok;
}

bool ModelAccessibility::performAction(const platform::AxElement& handle, std::string_view action) {
    auto* target = node(handle);
    std::string line = (action == "AXPress" ? std::string("press") : std::string(action)) + " " +
                       (target ? target->label : "?");
    const bool ok = request(handle) && !target->actionsFail;
    if (!ok)
        line += " failed";
    record(std::move(line));
    if (ok && action == "AXPress" && target->onPress)
        target->onPress(*target);
    return ok;
}

platform::KeyEventSource ModelAccessibility::createEventSource() {
    if (eventSourceFails)
        return {};
    return platform::KeyEventSource(std::make_shared<ModelEventSource>());
}

platform::KeyEvent ModelAccessibility::createKeyboardEvent(const platform::KeyEventSource&,
                                                           std::uint16_t virtualKey, bool keyDown) {
    if (failingKeyCodes.count(virtualKey) != 0)
        return {};
    return platform::KeyEvent(std::make_shared<ModelKeyEvent>(virtualKey, keyDown));
}

void ModelAccessibility::postToProcess(std::int32_t processIdentifier,
                                       const platform::KeyEvent& event) {
    const auto* key = dynamic_cast<const ModelKeyEvent*>(event.object().get());
    if (key == nullptr) {
        record("key " + std::to_string(processIdentifier) + " ?");
        return;
    }
    record("key " + std::to_string(processIdentifier) + (key->down ? " down " : " up ") +
           std::to_string(key->key));
    if (onKey)
        onKey(key->key, key->down);
}

}  // namespace testing_support
