// The byte examples of docs/protocol.md, each checked against the Bridge: the same hex strings
// as on that page, so that the page and the code cannot drift apart unnoticed.

#include <gtest/gtest.h>

#include <cctype>
#include <optional>
#include <string>
#include <vector>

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

}  // namespace
