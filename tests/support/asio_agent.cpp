#include "support/asio_agent.hpp"

#include <future>
#include <thread>

namespace testing_support {

AsioAgent::AsioAgent(platform::Midi& midi, platform::Log& log, const std::string& macName,
                     platform::linux_backend::ConnectionLimits limits) {
    auto scripted = std::make_unique<ScriptedAdvertiser>(netQueue);
    advertiser = scripted.get();
    network = std::make_unique<platform::linux_backend::AsioNetwork>(netQueue, std::move(scripted),
                                                                     limits);
    platform::Identity identity;
    identity.portName = "QX Velmora";
    identity.serviceType = "_qxvelmora._tcp";
    identity.macName = macName;
    accessibility.recordsReads = false;
    bridge = bridge::Bridge::make(identity, {mainQueue, netQueue, axQueue, *network, midi, defaults,
                                             log, accessibility, sleeper});
}

AsioAgent::~AsioAgent() {
    // Nothing may run while what the queues use goes away.
    netQueue.stop();
    axQueue.stop();
    mainQueue.stop();
}

std::uint16_t AsioAgent::start(std::chrono::milliseconds timeout) {
    std::promise<void> started;
    mainQueue.post([this, &started] {
        bridge->start();
        started.set_value();
    });
    started.get_future().wait();
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        const auto advertised = advertiser->advertised();
        if (bridge->visibleState().listening && !advertised.empty())
            return advertised.back().port;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return 0;
}

bool AsioAgent::waitForTablet(const std::optional<std::string>& name,
                              std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (bridge->visibleState().ipadName != name) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace testing_support
