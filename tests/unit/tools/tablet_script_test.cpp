#include <gtest/gtest.h>

#include "connect_target.hpp"
#include "frame_text.hpp"
#include "hex.hpp"
#include "script_command.hpp"

namespace {

using namespace tablet;

TEST(TabletHexTest, ReadsPairsWithOrWithoutSeparators) {
    const Bytes expected{0x90, 0x3C, 0x7F};
    for (const char* text : {"90 3c 7f", "903C7F", "90,3c,7f", " 90  3c 7f ", "90:3c:7f"})
        EXPECT_EQ(parseHex(text), expected) << text;
    EXPECT_EQ(parseHex(""), Bytes{});
}

TEST(TabletHexTest, RefusesOddDigitsAndOtherCharacters) {
    for (const char* text : {"9", "90 3", "9 03c", "zz", "0x90", "90-3c"})
        EXPECT_FALSE(parseHex(text)) << text;
}

TEST(TabletHexTest, WritesLowercasePairs) {
    EXPECT_EQ(toHex(Bytes{0x00, 0xAB, 0x7F}), "00 ab 7f");
    EXPECT_EQ(toHex(Bytes{}), "");
}

TEST(TabletFrameTextTest, TextFramesAreQuotedWithControlCharactersVisible) {
    const std::string name = "Studio\x1b[2JMac\n";
    const Bytes payload(name.begin(), name.end());
    EXPECT_EQ(describeFrame(1, payload), "hello \"Studio\\x1b[2JMac\\n\"");
    EXPECT_EQ(describeFrame(4, Bytes{'o', 'k'}), "status \"ok\"");
    EXPECT_EQ(describeFrame(2, Bytes{}), "replaced \"\"");
}

TEST(TabletFrameTextTest, ByteFramesAreHex) {
    EXPECT_EQ(describeFrame(0, Bytes{0x90, 0x3C, 0x7F}), "midi 90 3c 7f");
    EXPECT_EQ(describeFrame(0, Bytes{}), "midi");
    EXPECT_EQ(describeFrame(9, Bytes{0x01}), "type 9 01");
}

TEST(TabletFrameTextTest, TypesByNameOrNumber) {
    EXPECT_EQ(parseType("status"), 4);
    EXPECT_EQ(parseType("0"), 0);
    EXPECT_EQ(parseType("255"), 255);
    for (const char* text : {"256", "-1", "", "hellos", "4x"})
        EXPECT_FALSE(parseType(text)) << text;
}

TEST(TabletScriptTest, SendCommandsBuildTheirFrames) {
    struct Case {
        const char* line;
        std::uint8_t type;
        Bytes payload;
    };
    const Case cases[] = {
        {"hello My iPad", 1, {'M', 'y', ' ', 'i', 'P', 'a', 'd'}},
        {"hello", 1, {}},
        {"command preroll:2.5\r", 3, {'p', 'r', 'e', 'r', 'o', 'l', 'l', ':', '2', '.', '5'}},
        {"  midi 90 3c 7f", 0, {0x90, 0x3C, 0x7F}},
        {"frame 7 01 02", 7, {0x01, 0x02}},
        {"frame status", 4, {}},
    };
    for (const auto& c : cases) {
        auto parsed = parseCommand(c.line);
        ASSERT_TRUE(parsed) << c.line << ": " << parsed.fail().reason;
        const auto* frame = std::get_if<SendFrame>(&parsed.value());
        ASSERT_TRUE(frame) << c.line;
        EXPECT_EQ(frame->type, c.type) << c.line;
        EXPECT_EQ(frame->payload, c.payload) << c.line;
    }
}

TEST(TabletScriptTest, ExpectTakesTextOrHexByType) {
    auto hello = parseCommand("expect hello Studio Mac");
    ASSERT_TRUE(hello);
    const auto& text = std::get<Expect>(hello.value());
    EXPECT_EQ(text.type, 1);
    EXPECT_EQ(text.payload, (Bytes{'S', 't', 'u', 'd', 'i', 'o', ' ', 'M', 'a', 'c'}));

    auto midi = parseCommand("expect midi b0 0f 02");
    ASSERT_TRUE(midi);
    EXPECT_EQ(std::get<Expect>(midi.value()).payload, (Bytes{0xB0, 0x0F, 0x02}));

    auto any = parseCommand("expect replaced");
    ASSERT_TRUE(any);
    EXPECT_FALSE(std::get<Expect>(any.value()).payload);

    EXPECT_FALSE(std::get<Expect>(any.value()).strict);
    auto next = parseCommand("next hello");
    ASSERT_TRUE(next);
    EXPECT_TRUE(std::get<Expect>(next.value()).strict);
    EXPECT_EQ(std::get<Expect>(next.value()).type, 1);

    auto closed = parseCommand("expect closed");
    ASSERT_TRUE(closed);
    EXPECT_TRUE(std::holds_alternative<ExpectClosed>(closed.value()));
}

TEST(TabletScriptTest, OtherCommands) {
    EXPECT_TRUE(std::holds_alternative<Nothing>(parseCommand("").value()));
    EXPECT_TRUE(std::holds_alternative<Nothing>(parseCommand("  # a comment").value()));
    EXPECT_EQ(std::get<Sleep>(parseCommand("sleep 0.25").value()).duration.count(), 250);
    EXPECT_EQ(std::get<SetTimeout>(parseCommand("timeout 20").value()).duration.count(), 20000);
    EXPECT_EQ(std::get<SendRaw>(parseCommand("raw 01 00").value()).bytes, (Bytes{0x01, 0x00}));
    EXPECT_TRUE(std::holds_alternative<Shutdown>(parseCommand("shutdown").value()));
    EXPECT_TRUE(std::holds_alternative<Quit>(parseCommand("quit").value()));
}

TEST(TabletScriptTest, BadLinesSayWhy) {
    for (const char* line :
         {"helo x", "midi 9", "raw zz", "frame 300 00", "expect nothing", "expect midi 9",
          "sleep -1", "sleep soon", "timeout 4000", "quit now"}) {
        auto parsed = parseCommand(line);
        ASSERT_FALSE(parsed) << line;
        EXPECT_FALSE(parsed.fail().reason.empty()) << line;
    }
}

TEST(TabletTargetTest, HostAndPortOrServiceName) {
    EXPECT_EQ(parseHostPort("127.0.0.1:5000"), (HostPort{"127.0.0.1", 5000}));
    EXPECT_EQ(parseHostPort("studio.local:41000"), (HostPort{"studio.local", 41000}));
    EXPECT_EQ(parseHostPort("[::1]:5000"), (HostPort{"::1", 5000}));
    for (const char* name : {"Studio Mac", "Mac", "Mac:", ":5000", "host:0", "host:65536",
                             "::1:5000", "[::1:5000", "Mac Pro: 2"}) {
        EXPECT_FALSE(parseHostPort(name)) << name;
    }
}

}  // namespace
