// The JACK backend with no server to talk to: what the relay can count on before one appears.
#include "platform/linux/jack/jack_midi.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/jack/jack_connection.hpp"
#include "platform/linux/jack/jack_library.hpp"
#include "platform/linux/queues/asio_queue.hpp"
#include "support/recording_log.hpp"
#include "support/temporary_folder.hpp"

namespace {

using platform::linux_backend::AsioQueue;
using platform::linux_backend::JackMidi;
using platform::linux_backend::JackMidiOptions;

class JackMidiOfflineTest : public testing::Test {
  protected:
    JackMidiOfflineTest() {
        // A server name nobody uses, and never a server started on our behalf.
        const std::string name = "velmora-unit-none-" + std::to_string(::getpid());
        ::setenv("JACK_DEFAULT_SERVER", name.c_str(), 1);
        ::setenv("JACK_NO_START_SERVER", "1", 1);
        // And no PipeWire, wherever this runs.
        ::setenv("PIPEWIRE_REMOTE", (folder / "no-pipewire").c_str(), 1);
    }

    static JackMidiOptions quick() {
        JackMidiOptions options;
        options.retryInterval = std::chrono::milliseconds(20);
        return options;
    }

    // What this machine lacks: PipeWire's JACK library decides whether PipeWire could help.
    static std::string expectedProblem() {
        return platform::linux_backend::JackLibrary::load(
                   platform::linux_backend::pipeWireJackLibraryPath)
                   ? platform::linux_backend::noServerProblem
                   : "JACK server not running";
    }

    static bool waitFor(const std::function<bool()>& condition) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!condition()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }

    std::vector<std::optional<std::string>> problems() {
        std::lock_guard lock(mutex);
        return told;
    }

    testing_support::TemporaryFolder folder;
    AsioQueue queue{"qx.velmora.net", AsioQueue::Thread::own};
    testing_support::RecordingLog log;
    std::mutex mutex;
    std::vector<std::optional<std::string>> told;
};

TEST_F(JackMidiOfflineTest, EndpointsExistWithoutAServerAndTheProblemIsTold) {
    JackMidi midi(log, queue.context(), quick());
    midi.setProblemHandler([this](std::optional<std::string> problem) {
        std::lock_guard lock(mutex);
        told.push_back(std::move(problem));
    });
    const auto client = midi.createClient("Brisvane Velmora");
    ASSERT_TRUE(client);
    const auto source = midi.createSource(client.value(), "QX Velmora");
    const auto destination = midi.createDestination(client.value(), "QX Velmora", {});
    ASSERT_TRUE(source);
    ASSERT_TRUE(destination);
    EXPECT_NE(source.value(), destination.value());

    // Told at once that all is well (when set), then, from the backend's thread, what is missing.
    const std::vector<std::optional<std::string>> toldAtStart{std::nullopt, expectedProblem()};
    EXPECT_TRUE(waitFor([&] { return problems().size() >= 2; }));
    EXPECT_EQ(problems(), toldAtStart);
    EXPECT_EQ(log.lines(),
              std::vector<std::string>{
                  expectedProblem() == platform::linux_backend::noServerProblem
                      ? "MIDI: no JACK or PipeWire server is running; the ports appear once one "
                        "starts"
                      : "MIDI: JACK server not running; trying again"});
}

TEST_F(JackMidiOfflineTest, IdsAreHandedOutAndKeptUntilAServerCanCheckThem) {
    JackMidi midi(log, queue.context(), quick());
    const auto client = midi.createClient("Brisvane Velmora").value();
    const auto source = midi.createSource(client, "QX Velmora").value();
    const auto destination = midi.createDestination(client, "QX Velmora", {}).value();
    ASSERT_TRUE(midi.uniqueId(source));
    ASSERT_TRUE(midi.uniqueId(destination));
    EXPECT_NE(midi.uniqueId(source).value(), 0);
    EXPECT_NE(midi.uniqueId(source).value(), midi.uniqueId(destination).value());

    EXPECT_TRUE(midi.setUniqueId(source, -5));
    EXPECT_EQ(midi.uniqueId(source).value(), -5);
    EXPECT_FALSE(midi.setUniqueId(source, 0)) << "0 means no ID";
    EXPECT_EQ(midi.uniqueId(source).value(), -5);
}

// What a disposal's completion saw: the thread it ran on, and whether the endpoints were gone.
struct Closed {
    std::mutex mutex;
    std::optional<std::thread::id> on;
    bool endpointsGone = false;
};

TEST_F(JackMidiOfflineTest, ADisposedClientIsGoneForGood) {
    JackMidi midi(log, queue.context(), quick());
    const auto client = midi.createClient("Brisvane Velmora").value();
    const auto source = midi.createSource(client, "QX Velmora").value();
    bool notOurs = false;
    midi.disposeClient(client + 100, [&] { notOurs = true; });
    EXPECT_TRUE(notOurs) << "not ours: nothing to wait for";
    EXPECT_TRUE(midi.uniqueId(source));

    Closed closed;
    midi.disposeClient(client, [&] {
        std::lock_guard lock(closed.mutex);
        closed.on = std::this_thread::get_id();
        closed.endpointsGone = !midi.uniqueId(source);
    });
    EXPECT_FALSE(midi.uniqueId(source));
    EXPECT_FALSE(midi.setUniqueId(source, 9));
    ASSERT_TRUE(waitFor([&] {
        std::lock_guard lock(closed.mutex);
        return closed.on.has_value();
    }));
    {
        std::lock_guard lock(closed.mutex);
        EXPECT_NE(*closed.on, std::this_thread::get_id()) << "closed on the backend's thread";
        EXPECT_TRUE(closed.endpointsGone);
    }

    bool again = false;
    midi.disposeClient(client, [&] { again = true; });
    EXPECT_TRUE(again) << "closed already: told at once";
    EXPECT_FALSE(midi.createClient("Brisvane Velmora")) << "one client, even after disposal";
    midi.received(source, std::vector<std::uint8_t>{0x90, 0x3C, 0x7F});  // goes nowhere
}

// A backend torn down before its thread got to the disposal still tells those waiting.
TEST_F(JackMidiOfflineTest, ADisposalUnderWayIsToldWhenTheBackendGoes) {
    int closings = 0;
    {
        JackMidi midi(log, queue.context(), quick());
        const auto client = midi.createClient("Brisvane Velmora").value();
        midi.disposeClient(client, [&] { ++closings; });
        midi.disposeClient(client, [&] { ++closings; });
    }
    EXPECT_EQ(closings, 2);
}

TEST_F(JackMidiOfflineTest, WrongReferencesAndRepeatedCreationFail) {
    JackMidi midi(log, queue.context(), quick());
    EXPECT_FALSE(midi.createSource(1, "QX Velmora")) << "no client yet";
    const auto client = midi.createClient("Brisvane Velmora").value();
    EXPECT_FALSE(midi.createClient("Brisvane Velmora")) << "one client";
    EXPECT_FALSE(midi.createSource(client + 100, "QX Velmora"));
    const auto source = midi.createSource(client, "QX Velmora").value();
    EXPECT_FALSE(midi.createSource(client, "QX Velmora")) << "one source";
    EXPECT_FALSE(midi.uniqueId(0));
    EXPECT_FALSE(midi.setUniqueId(client, 7)) << "the client has no unique ID here";
    // Bytes for a server that is not there go nowhere, and do no harm.
    const std::vector<std::uint8_t> bytes(100000, 0xF8);
    midi.received(source, bytes);
    midi.received(0, bytes);
}

}  // namespace
