#include "jack_agent.hpp"

#include <future>
#include <thread>

namespace jack_integration {
namespace {

// Quick to come back in tests; the agent itself looks once a second.
platform::linux_backend::JackMidiOptions testOptions() {
    platform::linux_backend::JackMidiOptions options;
    options.retryInterval = std::chrono::milliseconds(100);
    return options;
}

}  // namespace

void runOn(platform::Queue& queue, const std::function<void()>& task) {
    std::promise<void> done;
    queue.post([&] {
        task();
        done.set_value();
    });
    done.get_future().wait();
}

Bytes joined(const std::vector<Bytes>& runs) {
    Bytes all;
    for (const auto& run : runs)
        all.insert(all.end(), run.begin(), run.end());
    return all;
}

JackAgent::JackAgent(const std::string& defaultsPath)
    : defaults(defaultsPath), jack(log, netQueue.context(), testOptions()) {
    platform::Identity identity;
    identity.macName = "Studio Mac";
    bridge = bridge::Bridge::make(identity, {mainQueue, netQueue, axQueue, network, midi, defaults,
                                             log, accessibility, sleeper});
}

JackAgent::~JackAgent() {
    // A pending read holds its connection (and the Bridge's handler) until the stream ends.
    if (tablet)
        runOn(netQueue, [this] { tablet->cancel(); });
    runOn(netQueue, [] {});  // what the cancellation posted has run
    // Nothing may run on the queues once their Bridge and services go.
    netQueue.stop();
    axQueue.stop();
    mainQueue.stop();
    tablet.reset();
    bridge.reset();
}

void JackAgent::start() {
    runOn(mainQueue, [this] { bridge->start(); });
}

void JackAgent::connectTablet() {
    runOn(netQueue, [this] {
        auto listener = network.listeners.back();
        listener->reportState(platform::ListenerState::ready);
        tablet = std::make_shared<testing_support::FakeConnection>(netQueue);
        listener->connect(tablet);
    });
}

void JackAgent::sendFromTablet(const Bytes& payload) {
    Bytes frame{0x00, static_cast<std::uint8_t>(payload.size() >> 8),
                static_cast<std::uint8_t>(payload.size() & 0xFF)};
    frame.insert(frame.end(), payload.begin(), payload.end());
    runOn(netQueue, [this, &frame] { tablet->feed(frame); });
}

std::vector<Bytes> JackAgent::takeTabletMidi(std::size_t count, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::vector<Bytes> payloads;
    for (;;) {
        runOn(netQueue, [this, &payloads] {
            payloads.clear();
            std::size_t index = 0;
            for (const auto& frame : tablet->sentFrames()) {
                if (frame.type == 0 && index++ >= taken_)
                    payloads.push_back(frame.payload);
            }
        });
        if (joined(payloads).size() >= count || std::chrono::steady_clock::now() > deadline)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    taken_ += payloads.size();
    return payloads;
}

bool JackAgent::waitForDeliveries(int count, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (midi.delivered < count) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // The relay posted its job before it was counted; this runs after that job.
    runOn(netQueue, [] {});
    return true;
}

bool JackAgent::waitForProblem(const std::optional<std::string>& expected,
                               std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (bridge->visibleState().midiProblem != expected) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace jack_integration
