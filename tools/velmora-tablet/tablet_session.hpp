#pragma once

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "bridge/frame_reader.hpp"
#include "kept_frames.hpp"
#include "output.hpp"
#include "script_command.hpp"

namespace tablet {

// One tablet connection driven by script lines: sends what the lines say, prints every frame
// the agent sends, and checks expectations in order. Runs on one io_context.
class TabletSession {
  public:
    struct Options {
        // Interactive sessions report bad lines and failed expectations and carry on;
        // scripts end at the first one.
        bool interactive = false;
        std::chrono::milliseconds connectTimeout{5000};
    };
    using FinishHandler = std::function<void(int exitCode)>;

    TabletSession(asio::io_context& context, Output& output, Options options,
                  FinishHandler finished);

    void connect(const std::vector<asio::ip::tcp::endpoint>& endpoints);
    void input(std::string line);
    void endOfInput();

  private:
    enum class Waiting { nothing, expectation, sleep };

    void runScript();
    void execute(const ScriptCommand& command);
    void send(Bytes bytes);
    void writeNext();
    void readNext();
    void checkExpectation();
    void expectationMet();
    void problem(int exitCode, const std::string& message);
    void finishWhenWritten(int exitCode);
    void finish(int exitCode);

    asio::io_context& context_;
    Output& output_;
    Options options_;
    FinishHandler finished_;
    asio::ip::tcp::socket socket_;
    asio::steady_timer timer_;

    bool connected_ = false;
    bool closedByAgent_ = false;
    bool sendingShut_ = false;
    bool done_ = false;
    std::optional<int> finishCode_;
    int exitCode_ = 0;

    std::deque<std::string> lines_;
    bool inputEnded_ = false;
    Waiting waiting_ = Waiting::nothing;
    std::variant<Expect, ExpectClosed> expectation_;
    std::chrono::milliseconds expectTimeout_{5000};

    std::array<std::uint8_t, 65536> readBuffer_{};
    bridge::FrameReader reader_;
    KeptFrames unexpected_;  // received frames no expect has looked at yet

    std::deque<Bytes> writes_;
    bool writing_ = false;
};

}  // namespace tablet
