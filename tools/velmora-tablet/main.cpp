// velmora-tablet: a tablet simulator and reference client for the Velmora agent.

#include <unistd.h>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>

#include <cstdio>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "connect_target.hpp"
#include "exit_code.hpp"
#include "output.hpp"
#include "platform/decimal_number.hpp"
#include "platform/printable.hpp"
#include "script_command.hpp"
#include "service_browser.hpp"
#include "tablet_session.hpp"

namespace {

using namespace tablet;

const char* const usage =
    "usage: velmora-tablet browse [--timeout SECONDS] [--name NAME] [--type TYPE]\n"
    "       velmora-tablet connect [--timeout SECONDS] [--type TYPE] TARGET\n"
    "\n"
    "browse   lists the agents advertised by DNS-SD, one per line:\n"
    "         NAME<TAB>HOST<TAB>ADDRESS<TAB>PORT. With --name, waits until that one appears.\n"
    "connect  connects to TARGET (HOST:PORT, [IPV6]:PORT or the name of an advertised agent),\n"
    "         then runs commands from standard input, one per line, and prints every frame\n"
    "         received. Commands:\n";

const char* const exitCodes =
    "exit status: 0 done, 1 usage or bad script line, 2 not found or no connection,\n"
    "             3 expectation failed, 4 sent after the agent closed, 5 no Avahi daemon\n";

struct Arguments {
    std::string mode;
    std::string target;
    std::optional<std::string> name;
    std::string type = "_qxvelmora._tcp";
    std::chrono::milliseconds timeout{5000};
};

std::optional<Arguments> parseArguments(int argc, char** argv) {
    if (argc < 2)
        return std::nullopt;
    Arguments arguments;
    arguments.mode = argv[1];
    if (arguments.mode != "browse" && arguments.mode != "connect")
        return std::nullopt;
    for (int i = 2; i < argc; ++i) {
        const std::string argument = argv[i];
        const bool hasValue = i + 1 < argc;
        if (argument == "--timeout" && hasValue) {
            const std::string text = argv[++i];
            // An hour at most, as for a script's timeout: beyond that the milliseconds
            // would not fit.
            const double seconds = platform::parseDecimalNumber(text).value_or(0);
            if (!(seconds > 0 && seconds <= 3600))
                return std::nullopt;
            arguments.timeout = std::chrono::milliseconds(static_cast<long long>(seconds * 1000));
        } else if (argument == "--name" && hasValue && arguments.mode == "browse") {
            arguments.name = argv[++i];
        } else if (argument == "--type" && hasValue) {
            arguments.type = argv[++i];
        } else if (arguments.mode == "connect" && arguments.target.empty() &&
                   argument.rfind("--", 0) != 0) {
            arguments.target = argument;
        } else {
            return std::nullopt;
        }
    }
    if (arguments.mode == "connect" && arguments.target.empty())
        return std::nullopt;
    return arguments;
}

std::string browseLine(const FoundService& service) {
    return platform::printable(service.name) + "\t" + platform::printable(service.host) + "\t" +
           service.address + "\t" + std::to_string(service.port);
}

int browse(const Arguments& arguments) {
    asio::io_context context;
    ServiceBrowser browser(context);
    std::string error;
    if (!browser.open(error)) {
        std::fprintf(stderr, "velmora-tablet: %s\n", error.c_str());
        return exitNoDnsSd;
    }
    int result = exitUnreachable;
    bool stopped = false;
    auto stop = [&](int code) {
        if (stopped)
            return;
        stopped = true;
        result = code;
        context.stop();
    };
    int found = 0;
    browser.browse(
        arguments.type,
        [&](const FoundService& service) {
            if (arguments.name && service.name != *arguments.name)
                return;
            ++found;
            std::printf("%s\n", browseLine(service).c_str());
            std::fflush(stdout);
            if (arguments.name)
                stop(exitOk);
        },
        [&] {
            if (!arguments.name)
                stop(found > 0 ? exitOk : exitUnreachable);
        },
        [&](const std::string& reason) {
            std::fprintf(stderr, "velmora-tablet: %s\n", reason.c_str());
            stop(exitNoDnsSd);
        });
    asio::steady_timer deadline(context, arguments.timeout);
    deadline.async_wait([&](const std::error_code& waitError) {
        if (!waitError)
            stop(found > 0 ? exitOk : exitUnreachable);
    });
    context.run();
    return result;
}

// Standard input's lines, read on a thread of their own and handed to the session's thread while
// the session runs. A read cannot be interrupted, so the reading thread is left to end with the
// process; once the reader is destroyed, before the session and its queue, it hands over nothing
// more.
class InputReader {
  public:
    InputReader(asio::io_context& context, TabletSession& session)
        : shared_(std::make_shared<Shared>()) {
        shared_->context = &context;
        shared_->session = &session;
        std::thread([shared = shared_] {
            std::string line;
            while (std::getline(std::cin, line))
                shared->hand([line](TabletSession& target) { target.input(line); });
            shared->hand([](TabletSession& target) { target.endOfInput(); });
        }).detach();
    }
    InputReader(const InputReader&) = delete;
    InputReader& operator=(const InputReader&) = delete;
    ~InputReader() {
        std::lock_guard lock(shared_->mutex);
        shared_->context = nullptr;
        shared_->session = nullptr;
    }

  private:
    struct Shared {
        template <typename Work>
        void hand(Work work) {
            std::lock_guard lock(mutex);
            if (context != nullptr)
                asio::post(*context, [target = session, work] { work(*target); });
        }
        std::mutex mutex;
        asio::io_context* context = nullptr;  // both null once the session is over
        TabletSession* session = nullptr;
    };
    std::shared_ptr<Shared> shared_;
};

int connect(const Arguments& arguments) {
    asio::io_context context;
    Output output;
    int result = exitOk;
    TabletSession::Options options;
    options.interactive = ::isatty(STDIN_FILENO) != 0;
    options.connectTimeout = arguments.timeout;
    TabletSession session(context, output, options, [&](int code) {
        result = code;
        context.stop();
    });

    // Input lines arrive from another thread; until the session ends, running out of work here
    // only means that the next line is not there yet.
    auto keepRunning = asio::make_work_guard(context);
    std::optional<ServiceBrowser> browser;
    asio::steady_timer deadline(context);
    bool found = false;
    if (auto hostPort = parseHostPort(arguments.target)) {
        asio::ip::tcp::resolver resolver(context);
        std::error_code error;
        auto results = resolver.resolve(hostPort->host, std::to_string(hostPort->port), error);
        if (error) {
            output.error("cannot resolve " + hostPort->host + ": " + error.message());
            return exitUnreachable;
        }
        std::vector<asio::ip::tcp::endpoint> endpoints;
        for (const auto& entry : results)
            endpoints.push_back(entry.endpoint());
        session.connect(endpoints);
    } else {
        // A service name: browse until it shows up, then connect to where it resolved.
        browser.emplace(context);
        std::string error;
        if (!browser->open(error)) {
            output.error(error);
            return exitNoDnsSd;
        }
        browser->browse(
            arguments.type,
            [&](const FoundService& service) {
                if (found || service.name != arguments.target)
                    return;
                found = true;
                deadline.cancel();
                output.line("found " + browseLine(service));
                std::error_code addressError;
                auto address = asio::ip::make_address(service.address, addressError);
                if (addressError) {
                    output.error("unusable address " + service.address);
                    result = exitUnreachable;
                    context.stop();
                    return;
                }
                session.connect({{address, service.port}});
            },
            [] {},
            [&](const std::string& reason) {
                output.error(reason);
                result = exitNoDnsSd;
                context.stop();
            });
        deadline.expires_after(arguments.timeout);
        deadline.async_wait([&](const std::error_code& waitError) {
            if (waitError || found)
                return;
            output.error("service not found: " + platform::printable(arguments.target));
            result = exitUnreachable;
            context.stop();
        });
    }
    const InputReader input(context, session);
    context.run();
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    auto arguments = parseArguments(argc, argv);
    if (!arguments) {
        std::fputs(usage, stderr);
        std::fputs(scriptHelp, stderr);
        std::fputs(exitCodes, stderr);
        return exitUsage;
    }
    const int code = arguments->mode == "browse" ? browse(*arguments) : connect(*arguments);
    std::fflush(stdout);
    // The input thread may still be blocked reading the terminal; end without waiting for it.
    std::_Exit(code);
}
