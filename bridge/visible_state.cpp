#include "bridge/visible_state.hpp"

#include <utility>

namespace bridge {

VisibleStateStore::VisibleStateStore(platform::Queue& mainQueue, const Owner& owner,
                                     std::function<void()> changed)
    : mainQueue_(mainQueue), owner_(owner), changed_(std::move(changed)) {}

VisibleState VisibleStateStore::read() const {
    std::lock_guard lock(mutex_);
    return state_;
}

void VisibleStateStore::setIpadName(std::optional<std::string> name) {
    std::lock_guard lock(mutex_);
    state_.ipadName = std::move(name);
}

void VisibleStateStore::setListening(bool listening, std::optional<std::string> lastError) {
    std::lock_guard lock(mutex_);
    state_.listening = listening;
    state_.lastError = std::move(lastError);
}

void VisibleStateStore::setLastError(std::optional<std::string> lastError) {
    std::lock_guard lock(mutex_);
    state_.lastError = std::move(lastError);
}

bool VisibleStateStore::setMidiProblem(std::optional<std::string> problem) {
    std::lock_guard lock(mutex_);
    if (state_.midiProblem == problem)
        return false;
    state_.midiProblem = std::move(problem);
    return true;
}

void VisibleStateStore::notify() {
    if (notifyPending_.exchange(true))
        return;  // the waiting run will see this change too
    // The task holds the owner, and so this store, until it has run.
    mainQueue_.post([this, keep = owner_.weak().lock()] {
        if (!keep)
            return;
        // Cleared before the state is read: a change after this point posts a new run.
        notifyPending_.store(false);
        changed_();
    });
}

}  // namespace bridge
