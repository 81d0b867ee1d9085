#include "in_process_agent.hpp"

#include <future>
#include <thread>

namespace bench {

InProcessAgent::InProcessAgent(platform::Midi& midi) {
    auto scripted = std::make_unique<testing_support::ScriptedAdvertiser>(netQueue);
    advertiser = scripted.get();
    network = std::make_unique<platform::linux_backend::AsioNetwork>(netQueue, std::move(scripted));
    platform::Identity identity;
    identity.portName = "QX Velmora";
    identity.serviceType = "_qxvelmora._tcp";
    identity.macName = "Bench Mac";
    bridge = bridge::Bridge::make(identity, {mainQueue, netQueue, axQueue, *network, midi, defaults,
                                             log, accessibility, sleeper});
}

InProcessAgent::~InProcessAgent() {
    // Nothing may run while what the queues use goes away.
    netQueue.stop();
    axQueue.stop();
    mainQueue.stop();
}

std::uint16_t InProcessAgent::start(std::chrono::milliseconds timeout) {
    std::promise<void> started;
    mainQueue.post([this, &started] {
        bridge->start();
        started.set_value();
    });
    started.get_future().wait();
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        const auto advertised = advertiser->advertised();
        if (bridge->listening() && !advertised.empty())
            return advertised.back().port;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return 0;
}

}  // namespace bench
