// Releasing for the copy, on the network side: before the copy of the program starts, the
// listener is closed and the name withdrawn, so the copy can take both; a listener rebuild that
// was already due does not bring them back.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <optional>
#include <system_error>

#include "agent_process.hpp"
#include "integration/common.hpp"
#include "support/asio_agent.hpp"
#include "support/fake_midi.hpp"
#include "support/recording_log.hpp"

namespace {

using namespace std::chrono_literals;

// What the network side looked like when the copy was told to start.
struct AtCopy {
    int liveAdvertisements = -1;
    bool listening = true;
};

std::optional<AtCopy> releaseForCopy(testing_support::AsioAgent& agent) {
    auto told = std::make_shared<std::promise<AtCopy>>();
    auto atCopy = told->get_future();
    agent.mainQueue.post([&agent, told] {
        agent.bridge->releaseForCopy([&agent, told] {
            told->set_value({agent.advertiser->live(),
                             integration::AgentProcess::listeningPort(::getpid()).has_value()});
        });
    });
    if (atCopy.wait_for(30s) != std::future_status::ready)
        return std::nullopt;
    return atCopy.get();
}

using integration::waitUntil;

TEST(ReleaseForCopy, TheListenerIsClosedAndTheNameWithdrawnBeforeTheCopyStarts) {
    testing_support::FakeMidi midi;
    testing_support::RecordingLog log;
    testing_support::AsioAgent agent(midi, log, "Copy Mac");
    ASSERT_NE(agent.start(), 0);
    ASSERT_EQ(agent.advertiser->live(), 1);
    ASSERT_TRUE(integration::AgentProcess::listeningPort(::getpid()));

    const auto atCopy = releaseForCopy(agent);
    ASSERT_TRUE(atCopy) << "the copy was never told to start";
    EXPECT_EQ(atCopy->liveAdvertisements, 0) << "the name was still advertised";
    EXPECT_FALSE(atCopy->listening) << "the port was still open";
    EXPECT_EQ(agent.advertiser->advertised().size(), 1u);
}

TEST(ReleaseForCopy, ARebuildAlreadyDueDoesNotListenAgain) {
    testing_support::FakeMidi midi;
    testing_support::RecordingLog log;
    testing_support::AsioAgent agent(midi, log, "Copy Mac");
    // The first advertisement fails: the listener fails, and a rebuild is put off for a while.
    agent.advertiser->failNext(std::make_error_code(std::errc::address_in_use));
    agent.mainQueue.post([&agent] { agent.bridge->start(); });
    ASSERT_TRUE(waitUntil([&] { return agent.bridge->visibleState().lastError.has_value(); }, 10s))
        << "the listener never failed";
    ASSERT_EQ(agent.advertiser->advertised().size(), 1u);

    const auto atCopy = releaseForCopy(agent);
    ASSERT_TRUE(atCopy) << "the copy was never told to start";
    EXPECT_EQ(atCopy->liveAdvertisements, 0);
    EXPECT_FALSE(atCopy->listening);

    // A task due after the rebuild, on the same queue, runs after it: by then the rebuild has
    // had its turn.
    std::promise<void> passed;
    agent.netQueue.postAfter(3s, [&passed] { passed.set_value(); });
    ASSERT_EQ(passed.get_future().wait_for(30s), std::future_status::ready);
    std::promise<void> settled;
    agent.mainQueue.post([&settled] { settled.set_value(); });
    settled.get_future().wait();
    EXPECT_EQ(agent.advertiser->advertised().size(), 1u) << "the rebuild advertised again";
    EXPECT_EQ(agent.advertiser->live(), 0);
    EXPECT_FALSE(integration::AgentProcess::listeningPort(::getpid())) << "the rebuild listens";
    EXPECT_FALSE(agent.bridge->visibleState().listening);
}

}  // namespace
