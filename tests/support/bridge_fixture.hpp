#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "bridge/bridge.hpp"
#include "fake_midi.hpp"
#include "fake_network.hpp"
#include "manual_queue.hpp"
#include "model_accessibility.hpp"
#include "recording_log.hpp"
#include "recording_sleeper.hpp"

namespace testing_support {

// A Bridge on manual queues and in-memory platform services.
class BridgeFixture : public ::testing::Test {
  protected:
    BridgeFixture() {
        identity.macName = "Studio Mac";
        bridge = bridge::Bridge::make(identity, services());
        bridge->onChange = [this] { ++changes; };
    }

    // A pending read holds its connection, as a real one does until the stream ends; end every
    // tablet so nothing outlives the test.
    ~BridgeFixture() override {
        if (bridge)
            bridge->onChange = nullptr;  // tests point it at their own locals
        for (const auto& tablet : tablets_)
            tablet->cancel();
        scheduler.runUntilIdle();
    }

    bridge::BridgeServices services() {
        return {mainQueue, netQueue, axQueue, network, midi, defaults, log, accessibility, sleeper};
    }

    // Starts the Bridge as the launch handler does and brings its listener to ready.
    FakeListener& startListening() {
        bridge->start();
        scheduler.runUntilIdle();
        auto& listener = *network.listeners.back();
        netQueue.post([&listener] { listener.reportState(platform::ListenerState::ready); });
        scheduler.runUntilIdle();
        return listener;
    }

    // A tablet connects through the current listener.
    std::shared_ptr<FakeConnection> connectTablet() {
        auto connection = postTabletConnect();
        scheduler.runUntilIdle();
        return connection;
    }

    // A tablet whose connection is accepted once the tasks already queued have run.
    std::shared_ptr<FakeConnection> postTabletConnect() {
        auto connection = std::make_shared<FakeConnection>(netQueue);
        tablets_.push_back(connection);
        auto listener = network.listeners.back();
        netQueue.post([listener, connection] { listener->connect(connection); });
        return connection;
    }

    ManualScheduler scheduler;
    ManualQueue& mainQueue = scheduler.makeQueue("main");
    ManualQueue& netQueue = scheduler.makeQueue("qx.velmora.net");
    ManualQueue& axQueue = scheduler.makeQueue("qx.velmora.ax");
    FakeNetwork network;
    FakeMidi midi;
    FakeDefaults defaults;
    RecordingLog log;
    ModelAccessibility accessibility;
    RecordingSleeper sleeper{accessibility};
    platform::Identity identity;
    std::shared_ptr<bridge::Bridge> bridge;
    int changes = 0;

  private:
    std::vector<std::shared_ptr<FakeConnection>> tablets_;
};

inline std::vector<std::uint8_t> bytes(std::initializer_list<int> values) {
    std::vector<std::uint8_t> out;
    for (int value : values)
        out.push_back(static_cast<std::uint8_t>(value));
    return out;
}

inline std::vector<std::uint8_t> frame(std::uint8_t type, const std::string& payload) {
    std::vector<std::uint8_t> out{type, static_cast<std::uint8_t>(payload.size() >> 8),
                                  static_cast<std::uint8_t>(payload.size() & 0xFF)};
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

}  // namespace testing_support
