#include "script_command.hpp"

#include <string>

#include "frame_text.hpp"
#include "hex.hpp"
#include "platform/decimal_number.hpp"

namespace tablet {

const char* const scriptHelp =
    "  hello [NAME]          send a hello frame announcing NAME\n"
    "  command [TEXT]        send a command frame, e.g. command preroll:2.5\n"
    "  midi HEX              send a midi frame, e.g. midi 90 3c 7f\n"
    "  frame TYPE [HEX]      send a frame of any type (name or 0-255) with a hex payload\n"
    "  raw HEX               send bytes as they are, frame or not\n"
    "  expect TYPE [PAYLOAD] wait for a frame of TYPE (and PAYLOAD: text for hello,\n"
    "                        replaced, command and status; hex otherwise), passing over others\n"
    "  next TYPE [PAYLOAD]   the very next frame not yet waited for must be this one\n"
    "  expect closed         wait until the agent closes the connection\n"
    "  timeout SECONDS       how long expect waits (default 5)\n"
    "  sleep SECONDS         pause the script; frames are still shown\n"
    "  shutdown              stop sending (half-close); keep receiving\n"
    "  quit                  close the connection and end\n"
    "  # ...                 a comment\n";

namespace {

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && isSpace(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back()))
        text.remove_suffix(1);
    return text;
}

Bytes bytesOf(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

platform::Fail fail(std::string message) {
    return platform::Fail{std::move(message)};
}

platform::Result<std::chrono::milliseconds> parseSeconds(std::string_view text) {
    const auto number = platform::parseDecimalNumber(text);
    const double seconds = number.value_or(-1);
    if (!(seconds >= 0 && seconds <= 3600)) {
        return fail("not a number of seconds from 0 to 3600: " + std::string(text));
    }
    return std::chrono::milliseconds(static_cast<long long>(seconds * 1000 + 0.5));
}

platform::Result<Bytes> parseBytes(std::string_view text) {
    auto bytes = parseHex(text);
    if (!bytes)
        return fail("not hex bytes: " + std::string(text));
    return *bytes;
}

platform::Result<ScriptCommand> parseFrameCommand(std::string_view rest) {
    const auto space = rest.find(' ');
    const std::string_view typeText = rest.substr(0, space);
    const auto type = parseType(typeText);
    if (!type)
        return fail("not a frame type: " + std::string(typeText));
    auto payload = parseBytes(space == std::string_view::npos ? "" : rest.substr(space + 1));
    if (!payload)
        return payload.fail();
    return ScriptCommand(SendFrame{*type, std::move(payload).value()});
}

platform::Result<ScriptCommand> parseExpect(std::string_view rest, bool strict) {
    if (rest == "closed" && !strict)
        return ScriptCommand(ExpectClosed{});
    const auto space = rest.find(' ');
    const std::string_view typeText = rest.substr(0, space);
    const auto type = parseType(typeText);
    if (!type)
        return fail("expect needs a frame type or closed: " + std::string(typeText));
    Expect expect{*type, std::nullopt, strict};
    if (space != std::string_view::npos) {
        const std::string_view payload = trim(rest.substr(space + 1));
        if (carriesText(*type)) {
            expect.payload = bytesOf(payload);
        } else {
            auto bytes = parseBytes(payload);
            if (!bytes)
                return bytes.fail();
            expect.payload = std::move(bytes).value();
        }
    }
    return ScriptCommand(expect);
}

}  // namespace

platform::Result<ScriptCommand> parseCommand(std::string_view line) {
    line = trim(line);
    if (line.empty() || line.front() == '#')
        return ScriptCommand(Nothing{});
    const auto space = line.find_first_of(" \t");
    const std::string_view word = line.substr(0, space);
    const std::string_view rest = space == std::string_view::npos ? "" : trim(line.substr(space));

    if (word == "hello")
        return ScriptCommand(SendFrame{1, bytesOf(rest)});
    if (word == "command")
        return ScriptCommand(SendFrame{3, bytesOf(rest)});
    if (word == "midi") {
        auto bytes = parseBytes(rest);
        if (!bytes)
            return bytes.fail();
        return ScriptCommand(SendFrame{0, std::move(bytes).value()});
    }
    if (word == "frame")
        return parseFrameCommand(rest);
    if (word == "raw") {
        auto bytes = parseBytes(rest);
        if (!bytes)
            return bytes.fail();
        return ScriptCommand(SendRaw{std::move(bytes).value()});
    }
    if (word == "expect" || word == "next")
        return parseExpect(rest, word == "next");
    if (word == "sleep" || word == "timeout") {
        auto duration = parseSeconds(rest);
        if (!duration)
            return duration.fail();
        if (word == "sleep")
            return ScriptCommand(Sleep{duration.value()});
        return ScriptCommand(SetTimeout{duration.value()});
    }
    if (word == "shutdown" && rest.empty())
        return ScriptCommand(Shutdown{});
    if (word == "quit" && rest.empty())
        return ScriptCommand(Quit{});
    if (word == "help" && rest.empty())
        return ScriptCommand(Help{});
    return fail("unknown command: " + std::string(line));
}

}  // namespace tablet
