#include "bridge/bridge.hpp"

#include <utility>

namespace bridge {

std::shared_ptr<Bridge> Bridge::make(platform::Identity identity, BridgeServices services) {
    auto bridge = std::shared_ptr<Bridge>(new Bridge(std::move(identity), services));
    bridge->owner_.bind(bridge);
    return bridge;
}

// The handlers given to the parts run only from the parts' own callbacks and tasks, which hold
// this Bridge while they run.
Bridge::Bridge(platform::Identity identity, BridgeServices services)
    : identity_(std::move(identity)),
      services_(services),
      state_(services.mainQueue, owner_,
             [this] {
                 // Read at run time, so a callback set after the change still hears of it.
                 if (onChange)
                     onChange();
             }),
      link_(
          identity_, services.queue, services.network, services.log, state_, owner_,
          {.midi =
               [this](std::span<const std::uint8_t> bytes,
                      const std::shared_ptr<platform::Connection>& from) {
                   midi_.toProTools(bytes, from);
               },
           .command =
               [this](const std::string& text, const std::shared_ptr<platform::Connection>& from) {
                   commands_.command(text, from);
               },
           .connected =
               [this] {
                   midi_.tabletChanged();
                   counter_.restart();
               },
           .disconnected = [this] { counter_.stop(); }}),
      counter_(services.queue, services.axQueue, services.accessibility, link_, owner_),
      midi_(identity_.portName, services.queue, services.midi, services.defaults, state_, link_,
            owner_),
      commands_({services.queue, services.axQueue, services.accessibility, services.sleeper,
                 services.log},
                link_, counter_, owner_) {}

void Bridge::start() {
    midi_.start();
    link_.listen();
}

void Bridge::releaseForCopy(std::function<void()> then) {
    const auto self = owner_.weak().lock();
    services_.queue.post([this, self, then = std::move(then)]() mutable {
        link_.release();
        // The endpoints were made on the main queue, by start(); the client goes there too. The
        // service closes it on its own thread, and the copy starts only after that, back on the
        // main queue.
        services_.mainQueue.post([this, self, then = std::move(then)]() mutable {
            midi_.dispose([&mainQueue = services_.mainQueue, then = std::move(then)]() mutable {
                mainQueue.post([then = std::move(then)] {
                    if (then)
                        then();
                });
            });
        });
    });
}

}  // namespace bridge
