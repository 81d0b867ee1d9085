/*
 * Runs a script against one TCP connection as a state machine on the io_context. Lines queue up in
 * lines_, and runScript() executes them until one has to wait; a received frame, the close, or the
 * timer then resumes it. Reading goes on all the while: frames are printed and kept in
 * unexpected_, where expectations look for them in order of arrival. Writes go through their own
 * queue, one at a time. Every way out ends in finish(), which reports the exit code once.
 */
#include "tablet_session.hpp"

#include <asio/connect.hpp>
#include <asio/post.hpp>
#include <asio/write.hpp>

#include <cstdio>

#include "bridge/frame.hpp"
#include "exit_code.hpp"
#include "frame_text.hpp"
#include "platform/printable.hpp"

namespace tablet {
namespace {

// Wording for the "expected ..." messages; without a payload to compare, only the frame type is
// named.
std::string describeExpectation(const std::variant<Expect, ExpectClosed>& expectation) {
    if (std::holds_alternative<ExpectClosed>(expectation))
        return "closed";
    const auto& expect = std::get<Expect>(expectation);
    if (!expect.payload)
        return "a " + typeName(expect.type) + " frame";
    return describeFrame(expect.type, *expect.payload);
}

// Joins the call operators of several lambdas so that std::visit picks one by command type. A
// command type that no lambda accepts fails to compile.
template <class... Ts>
struct Overloaded : Ts... {
    using Ts::operator()...;
};
// C++20 deduces this aggregate's arguments itself, but not every compiler does yet (clang 14).
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

}  // namespace

TabletSession::TabletSession(asio::io_context& context, Output& output, Options options,
                             FinishHandler finished)
    : context_(context),
      output_(output),
      options_(options),
      finished_(std::move(finished)),
      socket_(context),
      timer_(context) {}

void TabletSession::connect(const std::vector<asio::ip::tcp::endpoint>& endpoints) {
    timer_.expires_after(options_.connectTimeout);
    timer_.async_wait([this](const std::error_code& error) {
        // Closing the socket makes the pending connect complete with an error, and that handler
        // then finishes the session. The connected_ check covers a timer that expired just as the
        // connect succeeded, when cancel() comes too late to stop this handler.
        if (!error && !connected_) {
            std::error_code ignored;
            socket_.close(ignored);
        }
    });
    asio::async_connect(socket_, endpoints,
                        [this](const std::error_code& error, const asio::ip::tcp::endpoint& peer) {
                            timer_.cancel();
                            if (error) {
                                output_.error("cannot connect: " + error.message());
                                finish(exitUnreachable);
                                return;
                            }
                            connected_ = true;
                            std::error_code ignored;
                            socket_.set_option(asio::ip::tcp::no_delay(true), ignored);
                            output_.line("connected to " + peer.address().to_string() + " port " +
                                         std::to_string(peer.port()));
                            readNext();
                            runScript();
                        });
}

// Lines may arrive before the connection is up; they stay queued until the connect handler calls
// runScript().
void TabletSession::input(std::string line) {
    lines_.push_back(std::move(line));
    runScript();
}

void TabletSession::endOfInput() {
    inputEnded_ = true;
    runScript();
}

// Safe to call at any moment, since it does nothing while a wait is pending or the session is
// over. A bad line ends a script because problem() sets done_, while an interactive session goes
// on to the next line. Once the queue is empty and input has ended, the session closes as soon as
// its writes are out.
void TabletSession::runScript() {
    while (connected_ && !done_ && !finishCode_ && waiting_ == Waiting::nothing &&
           !lines_.empty()) {
        const std::string line = std::move(lines_.front());
        lines_.pop_front();
        auto command = parseCommand(line);
        if (!command) {
            problem(exitUsage, command.fail().reason);
            continue;
        }
        execute(command.value());
    }
    if (connected_ && !done_ && waiting_ == Waiting::nothing && lines_.empty() && inputEnded_)
        finishWhenWritten(exitCode_);
}

void TabletSession::execute(const ScriptCommand& command) {
    std::visit(Overloaded{
                   [](const Nothing&) {},
                   [this](const SendFrame& frame) {
                       auto bytes = bridge::Frame::make(frame.type, frame.payload);
                       if (!bytes) {
                           problem(exitUsage, "payload longer than 65535 bytes");
                           return;
                       }
                       send(std::move(*bytes));
                   },
                   [this](const SendRaw& raw) { send(raw.bytes); },
                   [this](const Expect& expect) {
                       expectation_ = expect;
                       waiting_ = Waiting::expectation;
                       checkExpectation();
                   },
                   [this](const ExpectClosed&) {
                       expectation_ = ExpectClosed{};
                       waiting_ = Waiting::expectation;
                       checkExpectation();
                   },
                   [this](const Sleep& sleep) {
                       waiting_ = Waiting::sleep;
                       timer_.expires_after(sleep.duration);
                       timer_.async_wait([this](const std::error_code& error) {
                           // The timer is shared by connecting, sleeping and expecting, so the
                           // handler checks that the sleep is still what is being waited for.
                           if (error || waiting_ != Waiting::sleep)
                               return;
                           waiting_ = Waiting::nothing;
                           runScript();
                       });
                   },
                   [this](const SetTimeout& timeout) { expectTimeout_ = timeout.duration; },
                   [this](const Shutdown&) {
                       // Closes only the sending direction, so frames from the agent still arrive.
                       // With a write in progress the shutdown is left to the write handler, which
                       // does it after the queue is empty; otherwise queued bytes would be lost.
                       if (!sendingShut_) {
                           sendingShut_ = true;
                           if (!writing_) {
                               std::error_code ignored;
                               socket_.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
                           }
                       }
                   },
                   [this](const Quit&) {
                       // Dropping the remaining lines and ending the input lets runScript() take
                       // its normal way out, which still waits for queued writes.
                       lines_.clear();
                       inputEnded_ = true;
                   },
                   [](const Help&) { std::fputs(scriptHelp, stdout); },
               },
               command);
}

void TabletSession::send(Bytes bytes) {
    if (closedByAgent_ || sendingShut_) {
        problem(exitConnectionLost, closedByAgent_ ? "cannot send: the agent closed the connection"
                                                   : "cannot send after shutdown");
        return;
    }
    // The buffer being written is the front element, and push_back on a deque leaves references to
    // it valid.
    writes_.push_back(std::move(bytes));
    if (!writing_)
        writeNext();
}

// Only one async_write may run at a time, because each can take several partial writes and two
// would mix their bytes. The handler starts the next one. The front buffer must stay in the queue
// until its write completes.
void TabletSession::writeNext() {
    writing_ = true;
    asio::async_write(socket_, asio::buffer(writes_.front()),
                      [this](const std::error_code& error, std::size_t) {
                          writing_ = false;
                          if (done_)
                              return;
                          if (error) {
                              writes_.clear();
                              problem(exitConnectionLost, "send failed: " + error.message());
                          } else {
                              writes_.pop_front();
                          }
                          if (!writes_.empty()) {
                              writeNext();
                              return;
                          }
                          std::error_code ignored;
                          if (sendingShut_)
                              socket_.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
                          if (finishCode_)
                              finish(*finishCode_);
                      });
}

void TabletSession::readNext() {
    socket_.async_read_some(asio::buffer(readBuffer_), [this](const std::error_code& error,
                                                              std::size_t count) {
        if (done_)
            return;
        // A read can end anywhere in a frame: the reader keeps an incomplete one for the next
        // read, and one read may also complete several.
        reader_.append({readBuffer_.data(), count});
        while (auto frame = reader_.next()) {
            output_.line(describeFrame(frame->type, frame->payload));
            unexpected_.push({frame->type, Bytes(frame->payload.begin(), frame->payload.end())});
        }
        if (error) {
            // Any read error counts as the close, so a connection reset satisfies an expected
            // close too.
            closedByAgent_ = true;
            if (error != asio::error::eof)
                output_.line("connection error: " + error.message());
            else if (reader_.pending() > 0)
                output_.line("closed by agent in the middle of a frame (" +
                             std::to_string(reader_.pending()) + " bytes)");
            else
                output_.line("closed by agent");
        } else {
            readNext();
        }
        if (waiting_ == Waiting::expectation)
            checkExpectation();
    });
}

void TabletSession::checkExpectation() {
    if (waiting_ != Waiting::expectation)
        return;
    // Frames looked at are used up, matching or not. With types 1, 2, 3 kept and type 2 expected,
    // 1 is dropped, 2 matches, and 3 stays for the next expectation. A strict one would fail on 1.
    while (auto kept = unexpected_.pop()) {
        const KeptFrames::Frame next = std::move(*kept);
        const auto* expect = std::get_if<Expect>(&expectation_);
        if (expect == nullptr)
            continue;  // waiting for the close: frames before it do not matter
        if (next.type == expect->type && (!expect->payload || next.payload == *expect->payload)) {
            expectationMet();
            return;
        }
        if (expect->strict) {
            problem(exitExpectationFailed, "expected " + describeExpectation(expectation_) +
                                               ", got " + describeFrame(next.type, next.payload));
            return;
        }
    }
    // Checked only after the kept frames, so a frame that arrived together with the close can
    // still match.
    if (closedByAgent_) {
        if (std::holds_alternative<ExpectClosed>(expectation_))
            expectationMet();
        else
            problem(exitExpectationFailed,
                    "expected " + describeExpectation(expectation_) + ", got closed");
        return;
    }
    timer_.expires_after(expectTimeout_);
    timer_.async_wait([this](const std::error_code& error) {
        if (error || waiting_ != Waiting::expectation)
            return;
        problem(exitExpectationFailed,
                "expected " + describeExpectation(expectation_) + ", got nothing in time");
    });
}

void TabletSession::expectationMet() {
    timer_.cancel();
    // When a kept frame matches at once, the runScript() loop that called execute() simply carries
    // on, and the posted call finds nothing left to do.
    waiting_ = Waiting::nothing;
    // Continue outside the read handler that got us here.
    asio::post(context_, [this] { runScript(); });
}

// A script ends here with this exit code. An interactive session gives up a pending expectation,
// but not a sleep, and remembers the code, so the last problem decides the exit code at the end of
// input. Posting avoids re-entering runScript(), which may be the caller.
void TabletSession::problem(int exitCode, const std::string& message) {
    output_.error("error: " + platform::printable(message));
    if (waiting_ == Waiting::expectation) {
        timer_.cancel();
        waiting_ = Waiting::nothing;
    }
    if (!options_.interactive) {
        finish(exitCode);
        return;
    }
    exitCode_ = exitCode;
    asio::post(context_, [this] { runScript(); });
}

void TabletSession::finishWhenWritten(int exitCode) {
    if (finishCode_)
        return;
    // From here on runScript() executes no more lines. If a write is running, its handler calls
    // finish() once the queue is empty.
    finishCode_ = exitCode;
    if (!writing_)
        finish(exitCode);
}

// Callers such as runScript() still read members after this returns, so the finish handler must
// not destroy the session. Setting done_ first makes repeated calls return early and stops the
// read and write handlers that closing the socket completes. Socket errors are ignored because the
// connection may never have been made.
void TabletSession::finish(int exitCode) {
    if (done_)
        return;
    done_ = true;
    timer_.cancel();
    std::error_code ignored;
    socket_.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
    socket_.close(ignored);
    finished_(exitCode);
}

}  // namespace tablet
