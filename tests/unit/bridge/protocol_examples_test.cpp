// The byte examples of docs/protocol.md, each checked against the Bridge: the same hex strings
// as on that page, so that the page and the code cannot drift apart unnoticed. Then the page's
// numbers: each is stated in a phrase made here from the constant it comes from, and the page
// holds no other number.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "bridge/command_runner.hpp"
#include "bridge/counter_watch.hpp"
#include "bridge/frame.hpp"
#include "bridge/midi_relay.hpp"
#include "bridge/tablet_command.hpp"
#include "bridge/tablet_link.hpp"
#include "bridge/tablet_name.hpp"
#include "platform/linux/avahi/service_name.hpp"
#include "platform/linux/net/asio_connection.hpp"
#include "platform/linux/net/tcp_liveness.hpp"
#include "protools/pro_tools_roll.hpp"
#include "support/bridge_fixture.hpp"
#include "support/pro_tools_model.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;

// "01 00 03 41 42 43" as bytes.
Bytes hex(std::string_view text) {
    Bytes out;
    std::string digits;
    for (char c : text) {
        if (std::isxdigit(static_cast<unsigned char>(c)))
            digits += c;
    }
    for (std::size_t i = 0; i + 1 < digits.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
    return out;
}

class ProtocolExamplesTest : public testing_support::BridgeFixture {
  protected:
    void SetUp() override {
        proTools = testing_support::addProTools(accessibility);
        startListening();
    }

    // Everything the agent sent on a connection, as one byte stream.
    static Bytes received(const testing_support::FakeConnection& tablet, std::size_t from = 0) {
        Bytes out;
        const auto& messages = tablet.sentMessages();
        for (std::size_t i = from; i < messages.size(); ++i)
            out.insert(out.end(), messages[i].begin(), messages[i].end());
        return out;
    }

    testing_support::ProToolsModel proTools;
};

TEST_F(ProtocolExamplesTest, TheAgentGreetsEveryTabletWithItsName) {
    auto tablet = connectTablet();
    ASSERT_FALSE(tablet->sentMessages().empty());
    EXPECT_EQ(tablet->sentMessages().front(), hex("01 00 0A 53 74 75 64 69 6F 20 4D 61 63"));
}

TEST_F(ProtocolExamplesTest, FramesFromTheTablet) {
    struct Case {
        const char* frame;
        std::optional<std::string> name;  // what the menu then shows for the tablet
        Bytes midiForDaw;
    };
    const Case cases[] = {
        {"01 00 07 4D 79 20 69 50 61 64", "My iPad", {}},
        {"01 00 00", "", {}},
        {"01 00 03 41 FF 42",
         "A\xEF\xBF\xBD"
         "B",
         {}},
        {"00 00 03 90 3C 7F", "iPad", {0x90, 0x3C, 0x7F}},
        {"00 00 00", "iPad", {}},
        {"05 00 02 AA BB", "iPad", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frame);
        auto tablet = connectTablet();
        midi.emitted.clear();
        tablet->feed(hex(c.frame));
        scheduler.runUntilIdle();
        EXPECT_EQ(bridge->visibleState().ipadName, c.name);
        if (c.midiForDaw.empty()) {
            EXPECT_TRUE(midi.emitted.empty());
        } else {
            ASSERT_EQ(midi.emitted.size(), 1u);
            EXPECT_EQ(midi.emitted[0].second, c.midiForDaw);
        }
        EXPECT_FALSE(tablet->cancelled()) << "ignored frames leave the connection open";
        EXPECT_TRUE(tablet->readPending());
    }
}

TEST_F(ProtocolExamplesTest, CommandsAndTheirReplies) {
    struct Case {
        const char* command;
        const char* reply;  // "" for none
    };
    const Case cases[] = {
        {"03 00 0A 6C 6F 6F 70 72 65 63 6F 72 64",
         "04 00 0D 6C 6F 6F 70 72 65 63 6F 72 64 3A 6F 6E"},
        {"03 00 0B 70 72 65 72 6F 6C 6C 3A 32 2E 35", "04 00 07 72 6F 6C 6C 3A 6F 6B"},
        {"03 00 0A 70 6F 73 74 72 6F 6C 6C 3A 30", "04 00 07 72 6F 6C 6C 3A 6F 6B"},
        {"03 00 0C 63 6F 75 6E 74 65 72 3A 62 61 72 73",
         "04 00 0C 63 6F 75 6E 74 65 72 3A 62 61 72 73"},
        {"03 00 0A 70 72 65 72 6F 6C 6C 3A 20 32", ""},
        {"03 00 0A 4C 6F 6F 70 72 65 63 6F 72 64", ""},
    };
    auto tablet = connectTablet();
    // Past the first counter reading, so that only replies follow.
    scheduler.advance(std::chrono::milliseconds(500));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        const std::size_t before = tablet->sentMessages().size();
        tablet->feed(hex(c.command));
        scheduler.runUntilIdle();
        EXPECT_EQ(received(*tablet, before), hex(c.reply));
    }
}

TEST_F(ProtocolExamplesTest, ACommandThatFindsNoRoomIsAnsweredBusyAtOnce) {
    auto tablet = connectTablet();
    scheduler.advance(std::chrono::milliseconds(500));
    axQueue.pause();  // the DAW is slow
    for (std::size_t i = 0; i < bridge::CommandRunner::maxPendingPerTablet; ++i)
        tablet->feed(hex("03 00 0A 6C 6F 6F 70 72 65 63 6F 72 64"));
    scheduler.runUntilIdle();
    const std::size_t before = tablet->sentMessages().size();
    tablet->feed(hex("03 00 0A 6C 6F 6F 70 72 65 63 6F 72 64"));
    scheduler.runUntilIdle();
    EXPECT_EQ(received(*tablet, before), hex("04 00 0A 65 72 72 6F 72 3A 62 75 73 79"));
    axQueue.resume();
    scheduler.runUntilIdle();
}

TEST_F(ProtocolExamplesTest, WithoutProToolsCommandsAndTheCounterSayProtools) {
    accessibility.removeApplication(proTools.processIdentifier);
    auto tablet = connectTablet();
    const std::size_t greeted = tablet->sentMessages().size();
    scheduler.advance(std::chrono::milliseconds(500));
    EXPECT_EQ(received(*tablet, greeted),
              hex("04 00 0E 65 72 72 6F 72 3A 70 72 6F 74 6F 6F 6C 73"));

    const std::size_t before = tablet->sentMessages().size();
    tablet->feed(hex("03 00 0B 70 72 65 72 6F 6C 6C 3A 32 2E 35"));
    scheduler.runUntilIdle();
    EXPECT_EQ(received(*tablet, before), hex("04 00 0D 72 6F 6C 6C 3A 70 72 6F 74 6F 6F 6C 73"));
}

TEST_F(ProtocolExamplesTest, WithoutPermissionTheCounterSaysAccessibilityOnce) {
    accessibility.trusted = false;
    auto tablet = connectTablet();
    const std::size_t greeted = tablet->sentMessages().size();
    scheduler.advance(std::chrono::milliseconds(500));
    scheduler.advance(std::chrono::seconds(4));
    EXPECT_EQ(received(*tablet, greeted),
              hex("04 00 13 65 72 72 6F 72 3A 61 63 63 65 73 73 69 62 69 6C 69 74 79"));
}

TEST_F(ProtocolExamplesTest, TheDawsMidiOfOneCycleIsOneFrame) {
    auto tablet = connectTablet();
    const std::size_t before = tablet->sentMessages().size();
    midi.sendToDestination({hex("90 3C 7F"), hex("80 3C 40")});
    scheduler.runUntilIdle();
    EXPECT_EQ(received(*tablet, before), hex("00 00 06 90 3C 7F 80 3C 40"));
}

TEST_F(ProtocolExamplesTest, TheEarlierTabletIsToldItWasReplaced) {
    auto first = connectTablet();
    const std::size_t before = first->sentMessages().size();
    auto second = connectTablet();
    EXPECT_EQ(received(*first, before), hex("02 00 0A 53 74 75 64 69 6F 20 4D 61 63"));
    EXPECT_TRUE(first->cancelled());
    EXPECT_EQ(second->sentMessages().front(), hex("01 00 0A 53 74 75 64 69 6F 20 4D 61 63"));
}

// docs/protocol.md, found beside this file when the compiler named it whole, else above the
// test program: the build folder lies inside the source tree.
std::string protocolPage() {
    namespace fs = std::filesystem;
    std::vector<fs::path> candidates;
    const fs::path source = __FILE__;
    if (source.is_absolute())
        candidates.push_back(source.parent_path() / "../../../docs/protocol.md");
    std::error_code error;
    for (fs::path folder = fs::read_symlink("/proc/self/exe", error).parent_path();
         !error && !folder.empty() && folder != folder.root_path(); folder = folder.parent_path())
        candidates.push_back(folder / "docs/protocol.md");
    for (const auto& candidate : candidates) {
        std::ifstream file(candidate);
        if (file) {
            std::ostringstream text;
            text << file.rdbuf();
            return text.str();
        }
    }
    return {};
}

// The page's prose on one line: example blocks (indented four spaces or more) left out, list
// numbers dropped, and every run of white space one space, so that a phrase is found however
// the page wraps it.
std::string prose(const std::string& page) {
    std::istringstream lines(page);
    std::string joined;
    for (std::string line; std::getline(lines, line);) {
        const auto lead = line.find_first_not_of(' ');
        if (lead == std::string::npos || lead >= 4) {
            joined += ' ';
            continue;
        }
        std::string rest = line.substr(lead);
        std::size_t digits = 0;
        while (digits < rest.size() && std::isdigit(static_cast<unsigned char>(rest[digits])))
            ++digits;
        if (digits > 0 && rest.compare(digits, 2, ". ") == 0)
            rest = "- " + rest.substr(digits + 2);
        joined += rest + ' ';
    }
    std::string out;
    for (const char c : joined) {
        const bool space = std::isspace(static_cast<unsigned char>(c)) != 0;
        if (space && (out.empty() || out.back() == ' '))
            continue;
        out += space ? ' ' : c;
    }
    return out;
}

std::string number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

// A duration as the page gives it: whole seconds as "4", others with one decimal, "0.5", "2.0".
std::string seconds(std::chrono::milliseconds duration, bool decimal) {
    char text[32];
    std::snprintf(text, sizeof text, decimal ? "%.1f" : "%.0f",
                  static_cast<double>(duration.count()) / 1000.0);
    return text;
}

// Every number the page states, in the phrase that states it, made from the code.
std::vector<std::string> statedNumbers() {
    using std::to_string;
    const auto type = [](bridge::FrameType t) { return to_string(static_cast<int>(t)); };
    const platform::linux_backend::LivenessTimers liveness;
    const platform::linux_backend::ConnectionLimits limits;
    const auto interval = std::chrono::duration_cast<std::chrono::milliseconds>(liveness.interval);
    const auto idle = std::chrono::duration_cast<std::chrono::milliseconds>(liveness.idle);
    const std::size_t typeBytes = sizeof(bridge::FrameType);
    const std::size_t lengthBytes = bridge::Frame::headerSize - typeBytes;
    const std::string unknownTypes = to_string(static_cast<int>(bridge::FrameType::status) + 1) +
                                     " to " + to_string(std::numeric_limits<std::uint8_t>::max());
    const std::string longName(300, 'n');
    return {
        // Finding the agent
        "cut to " + to_string(platform::linux_backend::serviceInstanceName(longName).size()) +
            " bytes",
        "makes a new one " + seconds(bridge::TabletLink::listenerRetryDelay, true) +
            " seconds later",
        // Frames
        "| 0 | " + to_string(typeBytes) + " byte | type |",
        "| " + to_string(typeBytes) + " | " + to_string(lengthBytes) +
            " bytes | payload length, unsigned, big-endian: 0 to " +
            to_string(bridge::Frame::maxPayload) + " |",
        "| " + to_string(bridge::Frame::headerSize) + " | length bytes | payload |",
        "| " + type(bridge::FrameType::midi) + " | `midi` |",
        "| " + type(bridge::FrameType::hello) + " | `hello` |",
        "| " + type(bridge::FrameType::replaced) + " | `replaced` |",
        "| " + type(bridge::FrameType::command) + " | `command` |",
        "| " + type(bridge::FrameType::status) + " | `status` |",
        "| " + unknownTypes + " | | nobody yet |",
        "frames of type " + type(bridge::FrameType::replaced) + ", " +
            type(bridge::FrameType::status) + " and " + unknownTypes + " from the tablet",
        // The session and the counter information
        seconds(bridge::CounterWatch::firstReading, true) +
            " seconds after the connection was accepted",
        "reads the mode every " + seconds(bridge::CounterWatch::readingInterval, true) + " seconds",
        // The tablet's name
        "keeps at most " + to_string(bridge::maxTabletNameCharacters) + " characters of it",
        "at most " + to_string(bridge::maxTabletNameBytes) + " bytes;",
        // MIDI
        "frames of at most " + to_string(bridge::MidiRelay::maxMidiPayload) + " payload bytes",
        // Commands
        "a number from " + number(bridge::minRollSeconds) + " to " +
            number(bridge::maxRollSeconds) + ", both included",
        "(`1e1` reads as `" + number(bridge::readNumber("1e1").value_or(-1)) + "`)",
        "`2.0004` is entered as `" + protools::ProToolsRoll::minsecs(2.0004) +
            "` and `2.0006` as `" + protools::ProToolsRoll::minsecs(2.0006) + "`",
        "as long as a frame's payload, " + to_string(bridge::Frame::maxPayload) + " bytes",
        "at most " + to_string(bridge::CommandRunner::maxPendingPerTablet) +
            " commands of one tablet",
        "at most " + to_string(bridge::CommandRunner::maxPendingCommands) +
            " of all tablets together",
        // What closes a connection
        "more than " + to_string(limits.maxQueuedBytes / (1024 * 1024)) + " MiB wait",
        "no progress for " + seconds(limits.sendStall, false) + " seconds",
        "for up to " + seconds(limits.closeLinger, true) + " seconds",
        "after " + seconds(idle, false) + " seconds without traffic",
        "one every " + seconds(interval, false) + " seconds",
        "after " + to_string(liveness.probes) + " unanswered probes",
        "unacknowledged for " + seconds(liveness.unacknowledged, false) + " seconds",
        "about " + seconds(idle + liveness.probes * interval, false) +
            " seconds after its last sign of life",
    };
}

class ProtocolPageTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const std::string page = protocolPage();
        ASSERT_FALSE(page.empty()) << "docs/protocol.md not found";
        text = prose(page);
    }
    std::string text;
};

TEST_F(ProtocolPageTest, StatesTheNumbersTheCodeUses) {
    for (const auto& phrase : statedNumbers())
        EXPECT_NE(text.find(phrase), std::string::npos) << "the page does not say: " << phrase;
    // The page gives one figure for both ways a vanished tablet is let go.
    const platform::linux_backend::LivenessTimers liveness;
    EXPECT_EQ(std::chrono::duration_cast<std::chrono::milliseconds>(
                  liveness.idle + liveness.probes * liveness.interval),
              liveness.unacknowledged);
    EXPECT_NE(text.find("`" + std::string(bridge::CommandRunner::busyReply) + "`"),
              std::string::npos);
}

// A number on the page that no phrase above states would be one nobody checks. Numbers in code
// spans and examples are bytes and texts, checked by the tests above; "UTF-8", "IPv6" and
// "U+2028" are names.
TEST_F(ProtocolPageTest, StatesNoOtherNumber) {
    std::vector<bool> covered(text.size(), false);
    for (const auto& phrase : statedNumbers()) {
        for (auto at = text.find(phrase); at != std::string::npos; at = text.find(phrase, at + 1))
            std::fill(covered.begin() + static_cast<std::ptrdiff_t>(at),
                      covered.begin() + static_cast<std::ptrdiff_t>(at + phrase.size()), true);
    }
    bool inCode = false;
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] == '`') {
            inCode = !inCode;
            ++i;
        } else if (inCode || covered[i]) {
            ++i;
        } else if (text.compare(i, 5, "UTF-8") == 0) {
            i += 5;
        } else if (text.compare(i, 4, "IPv4") == 0 || text.compare(i, 4, "IPv6") == 0) {
            i += 4;
        } else if (text.compare(i, 2, "U+") == 0) {
            i += 2;
            while (i < text.size() && std::isxdigit(static_cast<unsigned char>(text[i])))
                ++i;
        } else if (std::isdigit(static_cast<unsigned char>(text[i]))) {
            ADD_FAILURE() << "a number that no constant stands behind: ..."
                          << text.substr(i < 40 ? 0 : i - 40, 80) << "...";
            while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])))
                ++i;
        } else {
            ++i;
        }
    }
}

}  // namespace
