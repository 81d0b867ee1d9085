// The connection steps against a stand-in server, driven by the test's own clock: what the
// backend does while no server answers, when one comes, goes, keeps no metadata, or refuses.
#include "platform/linux/jack/jack_connection.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "support/recording_log.hpp"

namespace {

using platform::linux_backend::JackConnection;
using platform::linux_backend::JackPortRole;
using platform::linux_backend::JackServerAccess;
using platform::linux_backend::noServerProblem;
using namespace std::chrono_literals;
using Clock = JackConnection::Clock;

// A server that answers or not as the test says, and records what was asked of it.
class StandInServer final : public JackServerAccess {
  public:
    platform::Result<Opened> open(const std::string& clientName) override {
        ++opens;
        if (!answers)
            return platform::Fail{refusal};
        open_ = true;
        return Opened{"PipeWire", clientName, metadataMayVanish};
    }
    bool registerPort(JackPortRole role, const std::string& shortName) override {
        if (!open_ || refusePorts)
            return false;
        ports[role] = shortName;
        return true;
    }
    bool activate() override { return open_ && !refuseActivation; }
    void close() override {
        open_ = false;
        ports.clear();
        metadata.clear();
        ++closes;
    }
    bool idHeldByAnother(JackPortRole, std::int32_t id) override { return takenIds.count(id) != 0; }
    bool publish(JackPortRole role, const std::string& prettyName, std::int32_t id) override {
        ++publishes;
        if (!keepsMetadata)
            return false;
        metadata[role] = {prettyName, id};
        return true;
    }

    bool stillPublished(JackPortRole role, std::int32_t id) override {
        const auto found = metadata.find(role);
        return found != metadata.end() && found->second.second == id;
    }

    bool isOpen() const { return open_; }

    bool answers = false;
    std::string refusal = noServerProblem;
    bool refusePorts = false;
    bool refuseActivation = false;
    bool keepsMetadata = true;
    bool metadataMayVanish = false;
    std::set<std::int32_t> takenIds;
    int opens = 0;
    int closes = 0;
    int publishes = 0;
    std::map<JackPortRole, std::string> ports;
    std::map<JackPortRole, std::pair<std::string, std::int32_t>> metadata;

  private:
    bool open_ = false;
};

class JackConnectionTest : public testing::Test {
  protected:
    JackConnectionTest() {
        connection.wantClient("Brisvane Velmora");
        connection.wantPort(JackPortRole::source, "QX Velmora", 11);
        connection.wantPort(JackPortRole::destination, "QX Velmora", 22);
    }

    // Steps at `now`, as the backend's thread does when woken or when the step asked.
    std::optional<Clock::time_point> stepAt(Clock::duration since) {
        return connection.step(start + since);
    }

    const Clock::time_point start = Clock::now();
    testing_support::RecordingLog log;
    StandInServer server;
    JackConnection connection{log, server, 1000ms};
};

TEST_F(JackConnectionTest, WithoutAServerItTellsOnceAndLooksAgainEveryInterval) {
    EXPECT_EQ(stepAt(0ms), start + 1000ms);
    EXPECT_EQ(connection.problem(), std::optional<std::string>(noServerProblem));
    EXPECT_EQ(stepAt(400ms), start + 1000ms) << "not due yet: no attempt";
    EXPECT_EQ(server.opens, 1);
    EXPECT_EQ(stepAt(1000ms), start + 2000ms);
    EXPECT_EQ(stepAt(2000ms), start + 3000ms);
    EXPECT_EQ(server.opens, 3);
    EXPECT_EQ(log.lines(),
              std::vector<std::string>{
                  "MIDI: no JACK or PipeWire server is running; the ports appear once one starts"});
}

TEST_F(JackConnectionTest, AServerThatComesLaterGetsTheClientPortsNamesAndIds) {
    stepAt(0ms);
    server.answers = true;
    EXPECT_EQ(stepAt(1000ms), std::nullopt) << "nothing left to do until something changes";
    EXPECT_TRUE(connection.connected());
    EXPECT_EQ(connection.problem(), std::nullopt);
    EXPECT_EQ(server.ports.at(JackPortRole::source), "QX Velmora out");
    EXPECT_EQ(server.ports.at(JackPortRole::destination), "QX Velmora in");
    EXPECT_EQ(server.metadata.at(JackPortRole::source),
              std::make_pair(std::string("QX Velmora"), 11));
    EXPECT_EQ(server.metadata.at(JackPortRole::destination),
              std::make_pair(std::string("QX Velmora"), 22));
    EXPECT_EQ(log.lines().back(), "MIDI: on PipeWire as \"Brisvane Velmora\"");
}

TEST_F(JackConnectionTest, AfterTheServerGoesTheSamePortsAndIdsComeBackOnTheNextOne) {
    server.answers = true;
    stepAt(0ms);
    server.answers = false;
    connection.serverGone(start + 5000ms);
    EXPECT_FALSE(connection.connected());
    EXPECT_EQ(server.closes, 1) << "the dead client is freed";
    EXPECT_EQ(connection.problem(), std::optional<std::string>(noServerProblem));
    EXPECT_EQ(stepAt(5500ms), start + 6000ms) << "looked for again one interval later";
    server.answers = true;
    stepAt(6000ms);
    EXPECT_TRUE(connection.connected());
    EXPECT_EQ(server.metadata.at(JackPortRole::source).second, 11);
    EXPECT_EQ(server.metadata.at(JackPortRole::destination).second, 22);
    const auto lines = log.lines();
    EXPECT_EQ(
        std::count(lines.begin(), lines.end(), "MIDI: PipeWire went away; looking for it again"),
        1);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "MIDI: on PipeWire as \"Brisvane Velmora\""),
              2);
}

// PipeWire before WirePlumber runs, or after it stopped: the ports work, their names and IDs are
// given again every interval until the store is there, and the log tells the start and the end.
TEST_F(JackConnectionTest, MetadataIsTriedAgainUntilTheServerKeepsIt) {
    server.answers = true;
    server.keepsMetadata = false;
    EXPECT_EQ(stepAt(0ms), start + 1000ms);
    EXPECT_TRUE(connection.connected());
    EXPECT_EQ(connection.problem(), std::nullopt) << "the ports work without their names";
    const int firstTry = server.publishes;
    EXPECT_EQ(stepAt(500ms), start + 1000ms);
    EXPECT_EQ(server.publishes, firstTry) << "not before the interval";
    EXPECT_EQ(stepAt(1000ms), start + 2000ms);
    EXPECT_EQ(server.publishes, firstTry + 2) << "both ports again";
    server.keepsMetadata = true;
    EXPECT_EQ(stepAt(2000ms), std::nullopt);
    EXPECT_EQ(server.metadata.at(JackPortRole::source).second, 11);
    EXPECT_EQ(server.metadata.at(JackPortRole::destination).second, 22);
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{
                  "MIDI: this JACK server keeps no port metadata yet (PipeWire without "
                  "WirePlumber?); the ports show their own names until it does, and their unique "
                  "IDs live in the defaults file",
                  "MIDI: on PipeWire as \"Brisvane Velmora\"",
                  "MIDI: the JACK server keeps port metadata now; the ports carry their names and "
                  "unique IDs"}));
    // The store goes again (WirePlumber restarted): told again, once.
    server.keepsMetadata = false;
    connection.setUniqueId(JackPortRole::source, 33);
    EXPECT_EQ(stepAt(2000ms), start + 3000ms);
    EXPECT_EQ(log.lines().size(), 4u);
}

// WirePlumber started after the client, or restarted, and the store it keeps lost the ports'
// names and IDs although setting them had worked: they are given again within an interval.
TEST_F(JackConnectionTest, MetadataThatVanishesIsGivenAgain) {
    server.answers = true;
    server.metadataMayVanish = true;
    // Looked at four times per retry interval: a session manager's restart is that short.
    EXPECT_EQ(stepAt(0ms), start + 250ms);
    server.metadata.clear();
    EXPECT_EQ(stepAt(200ms), start + 250ms) << "not looked at before the interval";
    EXPECT_TRUE(server.metadata.empty());
    EXPECT_EQ(stepAt(250ms), start + 500ms);
    EXPECT_EQ(server.metadata.at(JackPortRole::source),
              std::make_pair(std::string("QX Velmora"), 11));
    EXPECT_EQ(server.metadata.at(JackPortRole::destination).second, 22);
    const int publishes = server.publishes;
    stepAt(500ms);
    EXPECT_EQ(server.publishes, publishes) << "nothing given again while it is there";
    const auto lines = log.lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(),
                         "MIDI: \"QX Velmora out\" lost its name and unique ID on the server; "
                         "given again"),
              1);
}

// On PipeWire the names and IDs are given once more a retry interval after a store first took
// them, and then only when the store loses them; a JACK server's store is trusted at once.
TEST_F(JackConnectionTest, WhereTheStoreMayVanishTheMetadataIsGivenOnceMoreAfterTheJoin) {
    for (const bool mayVanish : {true, false}) {
        SCOPED_TRACE(mayVanish ? "PipeWire" : "JACK");
        StandInServer fresh;
        fresh.answers = true;
        fresh.metadataMayVanish = mayVanish;
        JackConnection joined(log, fresh, 1000ms);
        joined.wantClient("Brisvane Velmora");
        joined.wantPort(JackPortRole::source, "QX Velmora", 11);
        joined.step(start);
        const int first = fresh.publishes;
        EXPECT_EQ(first, 1);
        joined.step(start + 750ms);
        EXPECT_EQ(fresh.publishes, first) << "not before the interval";
        joined.step(start + 1000ms);
        EXPECT_EQ(fresh.publishes, mayVanish ? first + 1 : first);
        joined.step(start + 3000ms);
        EXPECT_EQ(fresh.publishes, mayVanish ? first + 1 : first) << "once only";
    }
}

TEST_F(JackConnectionTest, AnIdAnotherPortHoldsIsReplacedAndTold) {
    server.answers = true;
    server.takenIds = {11, 44};
    stepAt(0ms);
    const std::int32_t given = connection.uniqueId(JackPortRole::source);
    EXPECT_NE(given, 11);
    EXPECT_NE(given, 0);
    EXPECT_EQ(server.metadata.at(JackPortRole::source).second, given);
    EXPECT_EQ(log.lines().front(),
              "MIDI: unique ID 11 is taken on this JACK server; \"QX Velmora "
              "out\" now has " +
                  std::to_string(given));

    connection.setUniqueId(JackPortRole::destination, 44);
    EXPECT_NE(connection.uniqueId(JackPortRole::destination), 44);
    connection.setUniqueId(JackPortRole::destination, 55);
    EXPECT_EQ(connection.uniqueId(JackPortRole::destination), 55);
    EXPECT_EQ(server.metadata.at(JackPortRole::destination).second, 55);
}

struct Refusal {
    const char* name;
    bool ports;
    bool activation;
    const char* problem;
    bool connected;
};

class JackRefusalTest : public JackConnectionTest, public testing::WithParamInterface<Refusal> {};

TEST_P(JackRefusalTest, WhatTheServerRefusesIsTheProblem) {
    server.answers = true;
    server.refusePorts = GetParam().ports;
    server.refuseActivation = GetParam().activation;
    stepAt(0ms);
    EXPECT_EQ(connection.problem(), std::optional<std::string>(GetParam().problem));
    EXPECT_EQ(connection.connected(), GetParam().connected);
    EXPECT_EQ(server.isOpen(), GetParam().connected) << "a client that cannot run is closed";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, JackRefusalTest,
    testing::Values(Refusal{"Ports", true, false, "JACK refused the ports", true},
                    Refusal{"Activation", false, true, "JACK refused the client", false}),
    [](const testing::TestParamInfo<Refusal>& refusal) { return std::string(refusal.param.name); });

TEST_F(JackConnectionTest, ARefusingServerIsToldWithItsReasonOnceForEachNewReason) {
    server.refusal = "JACK refused the client";
    stepAt(0ms);
    stepAt(1000ms);
    server.refusal = noServerProblem;
    stepAt(2000ms);
    stepAt(3000ms);
    EXPECT_EQ(
        log.lines(),
        (std::vector<std::string>{
            "MIDI: JACK refused the client; trying again",
            "MIDI: no JACK or PipeWire server is running; the ports appear once one starts"}));
}

TEST_F(JackConnectionTest, ADisposedClientIsClosedAndNeverOpenedAgain) {
    server.answers = true;
    stepAt(0ms);
    connection.dispose();
    EXPECT_FALSE(server.isOpen());
    EXPECT_EQ(stepAt(5000ms), std::nullopt);
    EXPECT_EQ(server.opens, 1);
    connection.wantClient("Brisvane Velmora");
    stepAt(10000ms);
    EXPECT_EQ(server.opens, 1);
}

TEST_F(JackConnectionTest, APortAskedForWhileConnectedIsMadeByTheNextStep) {
    JackConnection late(log, server, 1000ms);
    server.answers = true;
    late.wantClient("Brisvane Velmora");
    late.step(start);
    EXPECT_TRUE(server.ports.empty());
    late.wantPort(JackPortRole::destination, "QX Velmora", 7);
    late.step(start + 1ms);
    EXPECT_EQ(server.ports.at(JackPortRole::destination), "QX Velmora in");
    EXPECT_EQ(server.metadata.at(JackPortRole::destination).second, 7);
}

}  // namespace
