#include <gtest/gtest.h>

#include <unistd.h>

#include <sstream>
#include <thread>

#include "bridge_over_asio.hpp"
#include "platform/linux/avahi/avahi_advertiser.hpp"
#include "service_check.hpp"
#include "tablet_socket.hpp"
#include "tablet_tool.hpp"

namespace {

using namespace std::chrono_literals;
using bridge::VisibleState;
using integration::Advertising;
using integration::BridgeOverAsio;
using integration::named;
using integration::runTablet;
using integration::startTablet;
using integration::uniqueName;

// The port browsing reports for `name`, or 0 when it is not in the output.
int browsedPort(const std::string& output, const std::string& name) {
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        std::vector<std::string> fields;
        std::istringstream parts(line);
        std::string field;
        while (std::getline(parts, field, '\t'))
            fields.push_back(field);
        if (fields.size() == 4 && fields[0] == name)
            return std::stoi(fields[3]);
    }
    return 0;
}

class AvahiNetworkTest : public ::testing::Test {
  protected:
    void SetUp() override {
        VELMORA_REQUIRE_AVAHI();
        agent.start();
        ASSERT_TRUE(agent.waitUntilListening(15s)) << "the service was never established";
    }

    BridgeOverAsio agent{uniqueName("avahi"), Advertising::avahi};
};

TEST_F(AvahiNetworkTest, ServiceIsFoundByBrowsingUnderMacNameOnTheListenersPort) {
    auto named = runTablet({"browse", "--name", agent.macName, "--timeout", "10"});
    EXPECT_EQ(named.exitCode, 0) << named.output;
    EXPECT_EQ(browsedPort(named.output, agent.macName), agent.port()) << named.output;

    auto all = runTablet({"browse", "--timeout", "10"});
    EXPECT_EQ(all.exitCode, 0) << all.output;
    EXPECT_EQ(browsedPort(all.output, agent.macName), agent.port()) << all.output;

    auto missing = runTablet({"browse", "--name", "No Such Agent", "--timeout", "2"});
    EXPECT_EQ(missing.exitCode, 2) << missing.output;
}

TEST_F(AvahiNetworkTest, TabletsFindingTheAgentByNameReplaceOneAnother) {
    const std::string& mac = agent.macName;
    auto first = startTablet({"connect", "--timeout", "10", mac},
                             "next hello " + mac + "\nhello First\ntimeout 20\nexpect replaced " +
                                 mac + "\nexpect closed\n");
    ASSERT_TRUE(agent.waitUntil(named("First"), 15s));

    auto second = startTablet({"connect", "--timeout", "10", mac},
                              "next hello " + mac + "\nhello Second\nsleep 1\n");
    EXPECT_TRUE(agent.waitUntil(named("Second"), 15s));
    auto firstRun = first.get();
    auto secondRun = second.get();
    EXPECT_EQ(firstRun.exitCode, 0) << firstRun.output;
    EXPECT_NE(firstRun.output.find("replaced \"" + mac + "\""), std::string::npos);
    EXPECT_NE(firstRun.output.find("closed by agent"), std::string::npos);
    EXPECT_EQ(secondRun.exitCode, 0) << secondRun.output;
    EXPECT_TRUE(agent.waitUntil(named(std::nullopt)));
}

TEST_F(AvahiNetworkTest, TabletThatHalfClosesIsHandledThenClosed) {
    auto run = runTablet({"connect", "--timeout", "10", agent.macName},
                         "next hello " + agent.macName + "\nhello Half\nshutdown\nexpect closed\n");
    EXPECT_EQ(run.exitCode, 0) << run.output;
    auto lines = agent.log.lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "iPad connected: Half"), lines.end());
    EXPECT_TRUE(agent.waitUntil(named(std::nullopt)));
}

TEST_F(AvahiNetworkTest, FailedExpectationGivesItsExitCode) {
    auto run =
        runTablet({"connect", "--timeout", "10", agent.macName}, "timeout 1\nexpect replaced\n");
    EXPECT_EQ(run.exitCode, 3) << run.output;
    auto wrong = runTablet({"connect", "--timeout", "10", agent.macName}, "next status\n");
    EXPECT_EQ(wrong.exitCode, 3) << wrong.output;
}

TEST_F(AvahiNetworkTest, RestartedAvahiDaemonGetsTheServiceAdvertisedAgain) {
    auto tablet = integration::TabletSocket::connect(agent.port());
    ASSERT_TRUE(tablet);
    tablet->sendFrame(1, "Steady");
    ASSERT_TRUE(agent.waitUntil(named("Steady")));

    ASSERT_EQ(integration::runServiceScript("stop-avahi"), 0);
    EXPECT_TRUE(agent.waitUntil(
        [](const VisibleState& state) {
            return !state.listening && state.lastError &&
                   state.lastError->find("Avahi") != std::string::npos;
        },
        10s))
        << "the menu must not claim a service that nobody can find";

    ASSERT_EQ(integration::runServiceScript("start-avahi"), 0);
    ASSERT_TRUE(agent.waitUntilListening(20s));
    EXPECT_EQ(agent.bridge->visibleState().lastError, std::nullopt);
    auto found = runTablet({"browse", "--name", agent.macName, "--timeout", "10"});
    EXPECT_EQ(found.exitCode, 0) << found.output;
    EXPECT_EQ(browsedPort(found.output, agent.macName), agent.port()) << found.output;

    // The tablet that was connected all along is still the current one.
    EXPECT_EQ(agent.bridge->visibleState().ipadName, "Steady");
    tablet->sendFrame(1, "Still here");
    EXPECT_TRUE(agent.waitUntil(named("Still here")));
}

// Two advertisers on one queue, as two agents on one network would be.
struct TwoAdvertisers {
    ~TwoAdvertisers() {
        // Avahi's clients are used on the queue's thread only, to the end.
        integration::runOn(queue, [this] {
            first.reset();
            second.reset();
            a.reset();
            b.reset();
            return 0;
        });
        queue.stop();
    }

    platform::linux_backend::AsioQueue queue{"qx.velmora.net",
                                             platform::linux_backend::AsioQueue::Thread::own};
    std::unique_ptr<platform::linux_backend::AvahiAdvertiser> a =
        std::make_unique<platform::linux_backend::AvahiAdvertiser>(queue.context());
    std::unique_ptr<platform::linux_backend::AvahiAdvertiser> b =
        std::make_unique<platform::linux_backend::AvahiAdvertiser>(queue.context());
    std::unique_ptr<platform::linux_backend::Advertisement> first;
    std::unique_ptr<platform::linux_backend::Advertisement> second;
    integration::EventRecorder events;
};

TEST(AvahiAdvertiserTest, TakenNameIsRenamedTheWayAvahiPeersDo) {
    VELMORA_REQUIRE_AVAHI();
    TwoAdvertisers two;
    const std::string name = uniqueName("twin");
    const platform::ServiceAdvert service{name, "_qxvelmora._tcp"};
    auto record = [&two](const std::string& who) {
        return [&two, who](platform::linux_backend::AdvertState state, const std::string& published,
                           const std::error_code& error) {
            two.events.add(who + (state == platform::linux_backend::AdvertState::established
                                      ? " up: " + published
                                      : " failed: " + error.message()));
        };
    };
    integration::runOn(two.queue, [&] {
        two.first = two.a->advertise(service, 4001, record("a"));
        return 0;
    });
    ASSERT_TRUE(two.events.waitFor("a up: " + name, 1, 10s));
    integration::runOn(two.queue, [&] {
        two.second = two.b->advertise(service, 4002, record("b"));
        return 0;
    });
    ASSERT_TRUE(two.events.waitFor("b up: " + name + " #2", 1, 10s)) << two.events.events().back();

    auto all = runTablet({"browse", "--timeout", "10"});
    EXPECT_EQ(browsedPort(all.output, name), 4001) << all.output;
    EXPECT_EQ(browsedPort(all.output, name + " #2"), 4002) << all.output;
}

TEST(AvahiAdvertiserTest, EmptyNameIsPublishedUnderTheHostName) {
    VELMORA_REQUIRE_AVAHI();
    TwoAdvertisers two;
    integration::runOn(two.queue, [&] {
        two.first =
            two.a->advertise({"", "_qxvelmoraempty._tcp"}, 4003,
                             [&two](platform::linux_backend::AdvertState state,
                                    const std::string& name, const std::error_code&) {
                                 if (state == platform::linux_backend::AdvertState::established)
                                     two.events.add("up: " + name);
                             });
        return 0;
    });
    for (int i = 0; i < 200 && two.events.events().empty(); ++i)
        std::this_thread::sleep_for(50ms);
    ASSERT_FALSE(two.events.events().empty());
    const std::string published = two.events.events().front().substr(4);
    EXPECT_FALSE(published.empty());
    auto found = runTablet({"browse", "--type", "_qxvelmoraempty._tcp", "--timeout", "10"});
    EXPECT_EQ(browsedPort(found.output, published), 4003) << found.output;
}

}  // namespace
