#include "bridge/bridge.hpp"

#include <utility>

namespace bridge {

std::shared_ptr<Bridge> Bridge::make(platform::Identity identity, BridgeServices services) {
    return std::shared_ptr<Bridge>(new Bridge(std::move(identity), services));
}

Bridge::Bridge(platform::Identity identity, BridgeServices services)
    : identity_(std::move(identity)), services_(services), peerLog_(services.log, services.queue) {}

void Bridge::notify() {
    if (notifyPending_.exchange(true))
        return;  // the waiting run will see this change too
    services_.mainQueue.post([self = shared_from_this()] {
        // Cleared before the state is read: a change after this point posts a new run.
        self->notifyPending_.store(false);
        // Read at run time, so a callback set after the change still hears of it.
        if (self->onChange)
            self->onChange();
    });
}

std::optional<std::string> Bridge::ipadName() const {
    std::lock_guard lock(visibleMutex_);
    return ipadName_;
}

bool Bridge::listening() const {
    std::lock_guard lock(visibleMutex_);
    return listening_;
}

std::optional<std::string> Bridge::lastError() const {
    std::lock_guard lock(visibleMutex_);
    return lastError_;
}

VisibleState Bridge::visibleState() const {
    std::lock_guard lock(visibleMutex_);
    return {ipadName_, listening_, lastError_, midiProblem_};
}

void Bridge::setIpadName(std::optional<std::string> name) {
    std::lock_guard lock(visibleMutex_);
    ipadName_ = std::move(name);
}

void Bridge::setListening(bool listening, std::optional<std::string> lastError) {
    std::lock_guard lock(visibleMutex_);
    listening_ = listening;
    lastError_ = std::move(lastError);
}

void Bridge::setLastError(std::optional<std::string> lastError) {
    std::lock_guard lock(visibleMutex_);
    lastError_ = std::move(lastError);
}

void Bridge::releaseForCopy(std::function<void()> then) {
    services_.queue.post([self = shared_from_this(), then = std::move(then)]() mutable {
        self->released_ = true;
        if (self->listener_) {
            self->listener_->cancel();
            self->listener_.reset();
        }
        // The references are written on the main queue, by start(); the client goes there too.
        self->services_.mainQueue.post([self, then = std::move(then)] {
            if (self->client_ != 0)
                self->services_.midi.disposeClient(self->client_);
            if (then)
                then();
        });
    });
}

void Bridge::send(platform::Connection& connection, std::uint8_t type,
                  std::span<const std::uint8_t> payload, std::function<void()> completion) {
    auto frame = Frame::make(type, payload);
    if (!frame) {
        // Nothing we send comes near the limit; never put a lying length on the wire.
        if (completion)
            completion();
        return;
    }
    connection.send(std::move(*frame), std::move(completion));
}

}  // namespace bridge
