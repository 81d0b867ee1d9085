#include "bridge_over_asio.hpp"

#include <unistd.h>

#include <thread>

#include "platform/linux/avahi/avahi_advertiser.hpp"

namespace integration {

std::string uniqueName(const std::string& tag) {
    return "VT " + std::to_string(::getpid()) + " " + tag;
}

BridgeOverAsio::BridgeOverAsio(std::string name, Advertising advertising)
    : macName(std::move(name)) {
    std::unique_ptr<platform::linux_backend::ServiceAdvertiser> inner;
    if (advertising == Advertising::scripted) {
        auto owned = std::make_unique<testing_support::ScriptedAdvertiser>(netQueue);
        scripted = owned.get();
        inner = std::move(owned);
    } else {
        inner = std::make_unique<platform::linux_backend::AvahiAdvertiser>(netQueue.context());
    }
    auto recording = std::make_unique<PortRecordingAdvertiser>(std::move(inner));
    advertiser = recording.get();
    network =
        std::make_unique<platform::linux_backend::AsioNetwork>(netQueue, std::move(recording));

    platform::Identity identity;
    identity.macName = macName;
    bridge = bridge::Bridge::make(identity, {mainQueue, netQueue, axQueue, *network, midi, defaults,
                                             log, accessibility, sleeper});
}

void BridgeOverAsio::start() {
    // Set and read on the main queue only, as the shell does.
    runOn(mainQueue, [this] {
        bridge->onChange = [this] { notifications.add("change"); };
        bridge->start();
        return 0;
    });
}

BridgeOverAsio::~BridgeOverAsio() {
    // A tablet the test just let go still has a read outstanding that holds its connection;
    // give the agent a moment to see it leave, so the connection is released, not stranded.
    waitUntil([](const bridge::VisibleState& state) { return !state.ipadName; },
              std::chrono::seconds(2));
    // The Bridge owns sockets and timers of these queues, so it must go while they all still
    // exist: wait until the tasks that hold it are done (the counter watch stops itself once
    // no tablet is left), then let it go on its network queue.
    for (int i = 0; i < 300 && bridge.use_count() > 1; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Avahi's client (inside the network) is used on the network queue only; it goes there too.
    runOn(netQueue, [this] {
        bridge.reset();
        network.reset();
        return 0;
    });
    netQueue.stop();
    axQueue.stop();
    mainQueue.stop();
}

bool BridgeOverAsio::waitUntil(const std::function<bool(const bridge::VisibleState&)>& test,
                               std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (test(bridge->visibleState()))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return test(bridge->visibleState());
}

bool BridgeOverAsio::waitUntilListening(std::chrono::milliseconds timeout) {
    return waitUntil([](const bridge::VisibleState& state) { return state.listening; }, timeout);
}

std::uint16_t BridgeOverAsio::port() const {
    auto ports = advertiser->ports();
    return ports.empty() ? 0 : ports.back();
}

}  // namespace integration
