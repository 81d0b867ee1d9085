#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/result.hpp"

namespace tablet {

using Bytes = std::vector<std::uint8_t>;

struct Nothing {};  // a blank line or a comment
struct SendFrame {
    std::uint8_t type = 0;
    Bytes payload;
};
struct SendRaw {
    Bytes bytes;
};
// Waits for a frame of this type (and payload, when given). Frames received before it are
// passed over, unless `strict`: then the very next frame must match.
struct Expect {
    std::uint8_t type = 0;
    std::optional<Bytes> payload;
    bool strict = false;
};
struct ExpectClosed {};
struct Sleep {
    std::chrono::milliseconds duration{};
};
struct SetTimeout {
    std::chrono::milliseconds duration{};
};
struct Shutdown {};
struct Quit {};
struct Help {};

using ScriptCommand = std::variant<Nothing, SendFrame, SendRaw, Expect, ExpectClosed, Sleep,
                                   SetTimeout, Shutdown, Quit, Help>;

// One line of a script or of the interactive session. A failure carries a message for the
// user.
platform::Result<ScriptCommand> parseCommand(std::string_view line);

// The command summary printed by `help` and on usage errors.
extern const char* const scriptHelp;

}  // namespace tablet
