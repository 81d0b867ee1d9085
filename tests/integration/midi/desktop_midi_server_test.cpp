// The built agent started plainly, as a launcher or a login entry starts it: no pw-jack, no
// library path and no PipeWire variables of ours; only XDG_RUNTIME_DIR, as a session sets it,
// says where this user's PipeWire would be. It joins a JACK server when one answers, else
// PipeWire, else waits for whichever comes first.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <thread>

#include "../network/agent_process.hpp"
#include "../network/service_check.hpp"
#include "../network/tablet_socket.hpp"
#include "integration/common.hpp"
#include "jack_test_server.hpp"
#include "private_pipewire.hpp"
#include "support/temporary_folder.hpp"

namespace {

using namespace std::chrono_literals;
using jack_integration::OwnProcess;
using jack_integration::PrivatePipeWire;
using Environment = std::map<std::string, std::string>;

using integration::agentPath;
using integration::fileText;
using integration::waitUntil;
using jack_integration::destinationPort;
using jack_integration::sourcePort;

// The built agent with `environment` and a home of its own; its log is kept.
class PlainAgent {
  public:
    PlainAgent(Environment environment, const testing_support::TemporaryFolder& home)
        : home_(home.path()), logPath_(home / "agent.log") {
        environment["HOME"] = home_;
        environment["XDG_CONFIG_HOME"] = home_ + "/.config";
        // A JACK server of this name never runs: the machine's own jackd, if any, stays out.
        if (environment.count("JACK_DEFAULT_SERVER") == 0)
            environment["JACK_DEFAULT_SERVER"] = "velmora-none-" + std::to_string(::getpid());
        process_.emplace(std::vector<std::string>{agentPath}, environment, logPath_);
    }

    std::string log() const { return fileText(logPath_); }
    bool logs(const std::string& text, std::chrono::milliseconds limit = 20s) const {
        return waitUntil([&] { return log().find(text) != std::string::npos; }, limit);
    }
    std::size_t count(const std::string& text) const {
        const std::string all = log();
        std::size_t found = 0;
        for (auto at = all.find(text); at != std::string::npos; at = all.find(text, at + 1))
            ++found;
        return found;
    }
    // The stored unique ID of "sourceID" or "destinationID".
    std::optional<std::string> storedId(const std::string& key) const {
        const std::string plist = fileText(home_ + "/.config/velmora/defaults.plist");
        std::smatch match;
        if (std::regex_search(
                plist, match,
                std::regex("<key>" + key + "</key>\\s*<integer>(-?[0-9]+)</integer>")))
            return match[1].str();
        return std::nullopt;
    }
    pid_t pid() const { return process_->pid(); }
    // Ends it as the session does; true when it quit cleanly on that signal.
    bool stopCleanly() {
        const auto status = process_->stop(10s);
        return status && ((WIFEXITED(*status) && WEXITSTATUS(*status) == 0) ||
                          (WIFSIGNALED(*status) && WTERMSIG(*status) == SIGTERM));
    }

  private:
    std::string home_;
    std::string logPath_;
    std::optional<OwnProcess> process_;
};

#define VELMORA_REQUIRE_PIPEWIRE()                                              \
    do {                                                                        \
        if (!jack_integration::pipeWireInstalled()) {                           \
            if (integration::inCi())                                            \
                FAIL() << "PipeWire is not installed (scripts/install-deps)";   \
            GTEST_SKIP() << "PipeWire is not installed (scripts/install-deps)"; \
        }                                                                       \
    } while (false)

class PlainAgentTest : public testing::Test {
  protected:
    void expectPortNamesOn(const PrivatePipeWire& pipeWire, const PlainAgent& agent) {
        ASSERT_TRUE(waitUntil(
            [&] {
                const auto ports = pipeWire.jackTool({"jack_lsp"});
                return ports && ports->find(sourcePort) != std::string::npos &&
                       ports->find(destinationPort) != std::string::npos;
            },
            20s))
            << agent.log();
    }

    // Another client of the server sees each port's pretty name and the unique ID the agent
    // stored for it.
    void expectMetadataOn(const PrivatePipeWire& pipeWire, const PlainAgent& agent) {
        for (const auto& portAndKey :
             {std::pair{sourcePort, "sourceID"}, std::pair{destinationPort, "destinationID"}}) {
            // Named, not bound: clang before 16 does not let a lambda capture a binding.
            const std::string& port = portAndKey.first;
            const std::string key = portAndKey.second;
            std::optional<std::string> seen;
            const bool published = waitUntil(
                [&] {
                    const auto id = agent.storedId(key);
                    seen = pipeWire.jackTool({"jack_property", "-p", "-l", port});
                    return id && seen &&
                           seen->find(
                               "key: http://jackaudio.org/metadata/pretty-name value: QX "
                               "Velmora type:") != std::string::npos &&
                           seen->find("key: urn:brisvane:velmora:unique-id value: " + *id + " ") !=
                               std::string::npos;
                },
                20s);
            EXPECT_TRUE(published)
                << port << ": " << seen.value_or("(jack_property failed)") << "\n"
                << agent.log();
        }
    }

    testing_support::TemporaryFolder home;
};

TEST_F(PlainAgentTest, OnPipeWireItsPortsShowAndAStrictConsumerGetsATabletsNote) {
    VELMORA_REQUIRE_AVAHI();
    VELMORA_REQUIRE_PIPEWIRE();
    PrivatePipeWire pipeWire;
    const auto started = pipeWire.start();
    ASSERT_TRUE(started) << started.fail().reason;
    PlainAgent agent(pipeWire.sessionEnvironment(), home);
    ASSERT_TRUE(agent.logs("MIDI: on PipeWire as \"Brisvane Velmora\"")) << agent.log();
    expectPortNamesOn(pipeWire, agent);
    expectMetadataOn(pipeWire, agent);

    // jack_midi_dump, line-buffered, as the DAW: it prints each event it is given.
    const std::string dumpPath = home / "dump.txt";
    auto environment = pipeWire.sessionEnvironment();
    OwnProcess dump({"stdbuf", "-oL", "pw-jack", "jack_midi_dump", "velmora-dump"}, environment,
                    dumpPath);
    ASSERT_TRUE(waitUntil(
        [&] {
            return pipeWire.jackTool({"jack_connect", sourcePort, "velmora-dump:input"})
                .has_value();
        },
        20s));

    std::optional<std::uint16_t> port;
    ASSERT_TRUE(waitUntil(
        [&] { return (port = integration::AgentProcess::listeningPort(agent.pid())).has_value(); },
        20s));
    auto tablet = integration::TabletSocket::connect(*port);
    ASSERT_TRUE(tablet);
    const auto hello = tablet->readFrame(10s);
    ASSERT_TRUE(hello && hello->type == 1);
    ASSERT_TRUE(tablet->send(integration::frameBytes(0, std::string("\x90\x3c\x7f", 3))));
    EXPECT_TRUE(
        waitUntil([&] { return fileText(dumpPath).find("90 3c 7f") != std::string::npos; }, 20s))
        << fileText(dumpPath);
    EXPECT_TRUE(agent.stopCleanly()) << agent.log();
}

TEST_F(PlainAgentTest, WithAJackServerAndNoPipeWireItIsOnTheJackServer) {
    VELMORA_REQUIRE_AVAHI();
    if (jack_integration::onPipeWire())
        GTEST_SKIP() << "needs jackd, not the PipeWire of VELMORA_MIDI_SERVER";
    jack_integration::JackTestServer server;
    VELMORA_START_JACK(server);
    // A session without PipeWire: an empty runtime folder.
    testing_support::TemporaryFolder runtime;
    auto environment = jack_integration::plainEnvironment();
    environment["XDG_RUNTIME_DIR"] = runtime.path();
    environment["JACK_DEFAULT_SERVER"] = server.name();
    PlainAgent agent(environment, home);
    ASSERT_TRUE(agent.logs("MIDI: on the JACK server as \"Brisvane Velmora\"")) << agent.log();
    environment["JACK_NO_START_SERVER"] = "1";
    // The log line comes once the client is open; its two ports follow one after the other.
    std::optional<std::string> ports;
    waitUntil(
        [&] {
            ports = jack_integration::runTool({"jack_lsp"}, environment);
            return ports && ports->find(sourcePort) != std::string::npos &&
                   ports->find(destinationPort) != std::string::npos;
        },
        20s);
    ASSERT_TRUE(ports);
    EXPECT_NE(ports->find(sourcePort), std::string::npos) << *ports;
    EXPECT_NE(ports->find(destinationPort), std::string::npos) << *ports;
    EXPECT_EQ(agent.log().find("PipeWire as"), std::string::npos);
    EXPECT_TRUE(agent.stopCleanly()) << agent.log();
}

// Other programs see the names and IDs after each of them: PipeWire's JACK library sends a value
// only when it differs from what it cached in the process, and that cache outlives WirePlumber's
// store and the server, whose restarted ports get the old uuids.
TEST_F(PlainAgentTest, WithNoServerItWaitsThenJoinsPipeWireAndKeepsItsIdsAcrossARestart) {
    VELMORA_REQUIRE_AVAHI();
    VELMORA_REQUIRE_PIPEWIRE();
    PrivatePipeWire pipeWire;  // not started yet
    PlainAgent agent(pipeWire.sessionEnvironment(), home);
    ASSERT_TRUE(
        agent.logs("MIDI: no JACK or PipeWire server is running; the ports appear once one starts"))
        << agent.log();
    // The menu says what is missing.
    EXPECT_TRUE(agent.logs("| MIDI: no JACK or PipeWire server running |")) << agent.log();

    const auto started = pipeWire.start();
    ASSERT_TRUE(started) << started.fail().reason;
    ASSERT_TRUE(agent.logs("MIDI: on PipeWire as \"Brisvane Velmora\"")) << agent.log();
    expectPortNamesOn(pipeWire, agent);
    expectMetadataOn(pipeWire, agent);

    // WirePlumber restarts under it: its new store gets the names and IDs too.
    const auto wirePlumberBack = pipeWire.restartWirePlumber();
    ASSERT_TRUE(wirePlumberBack) << wirePlumberBack.fail().reason;
    expectMetadataOn(pipeWire, agent);

    const auto sourceId = agent.storedId("sourceID");
    const auto destinationId = agent.storedId("destinationID");
    ASSERT_TRUE(sourceId && destinationId);

    pipeWire.stop();
    ASSERT_TRUE(agent.logs("MIDI: PipeWire went away; looking for it again")) << agent.log();
    const auto restarted = pipeWire.start();
    ASSERT_TRUE(restarted) << restarted.fail().reason;
    ASSERT_TRUE(waitUntil(
        [&] { return agent.count("MIDI: on PipeWire as \"Brisvane Velmora\"") == 2; }, 20s))
        << agent.log();
    expectPortNamesOn(pipeWire, agent);
    expectMetadataOn(pipeWire, agent);
    EXPECT_EQ(agent.storedId("sourceID"), sourceId);
    EXPECT_EQ(agent.storedId("destinationID"), destinationId);
    EXPECT_EQ(agent.log().find("is taken on this JACK server"), std::string::npos)
        << "the IDs were kept, not replaced";
    EXPECT_TRUE(agent.stopCleanly()) << agent.log();
}

}  // namespace
