// The agent's performance figures, each beside a baseline measured in the same run on the same
// machine, printed as one table. See docs/performance.md; scripts/bench starts the services
// and runs this.
//
// Usage: velmora_bench [--quick] [--agent PATH] [FIGURE ...]
//   FIGURE: round-trip jack small-frames bulk idle instructions (default: all of them)
//   --quick   fewer samples, for a smoke run
//   --agent   the agent program, for the figures that run it as its own process
#include <sys/utsname.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/bulk.hpp"
#include "support/idle.hpp"
#include "support/instruction_counts.hpp"
#include "support/jack_latency.hpp"
#include "support/private_desktop.hpp"
#include "support/report.hpp"
#include "support/round_trip.hpp"
#include "support/small_frames.hpp"

namespace {

struct Options {
    bool quick = false;
    std::string agent;
    std::set<std::string> figures;
    bool wants(const std::string& figure) const {
        return figures.empty() || figures.count(figure) != 0;
    }
};

std::string cpuModel() {
    std::ifstream info("/proc/cpuinfo");
    for (std::string line; std::getline(info, line);) {
        if (line.rfind("model name", 0) == 0) {
            const auto colon = line.find(':');
            return colon == std::string::npos ? line : line.substr(colon + 2);
        }
    }
    return "unknown CPU";
}

std::string loadAverage() {
    std::ifstream load("/proc/loadavg");
    std::string one, five, fifteen;
    load >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

std::string heading() {
    utsname machine{};
    ::uname(&machine);
    const std::time_t now = std::time(nullptr);
    char date[64];
    std::strftime(date, sizeof date, "%Y-%m-%d %H:%M UTC", std::gmtime(&now));
    return std::string("Velmora benchmarks on ") + machine.nodename + " (" + cpuModel() + ", " +
           std::to_string(std::thread::hardware_concurrency()) + " CPUs, Linux " + machine.release +
           "), " + date + ", load " + loadAverage();
}

// The directory this program lives in, where relay_instructions is built too.
std::string ownFolder() {
    std::vector<char> path(4096);
    const auto length = ::readlink("/proc/self/exe", path.data(), path.size() - 1);
    if (length <= 0)
        return ".";
    std::string text(path.data(), static_cast<std::size_t>(length));
    return text.substr(0, text.rfind('/'));
}

void roundTrip(bench::Report& report, const Options& options) {
    std::fprintf(stderr, "1: relay round trip ...\n");
    const auto trip =
        options.quick ? bench::measureRoundTrip(4, 500) : bench::measureRoundTrip(20, 1000);
    report.addLatency("1 round trip (loopback MIDI)", trip.baseline, trip.agent, 1.25, 1.5);
    report.note("1: baseline is a blocking TCP echo of the same 6 bytes; " +
                std::to_string(trip.agent.count) + " round trips each, in alternating blocks" +
                (trip.mismatches > 0
                     ? "; " + std::to_string(trip.mismatches) + " echoes came back WRONG"
                     : ""));
}

void jack(bench::Report& report, const Options& options) {
    std::fprintf(stderr, "2: through JACK ...\n");
    if (options.agent.empty()) {
        report.note("2: NOT MEASURED: no --agent program given");
        return;
    }
    const auto result =
        bench::measureJackLatency(options.agent, options.quick ? 200 : 2000, options.quick ? 1 : 3);
    if (!result.problem.empty()) {
        report.note("2: NOT MEASURED: " + result.problem);
        return;
    }
    const double period = result.periodMicros;
    if (result.direct.ok && result.throughAgent.ok) {
        const auto& direct = result.direct.latency;
        const auto& agent = result.throughAgent.latency;
        report.add(
            {"2 through JACK (latency test)", "min µs", direct.min, agent.min, "", std::nullopt});
        char goal[64];
        std::snprintf(goal, sizeof goal, "≤ +%.0f µs", period + 100);
        report.add({"2 through JACK (latency test)", "p50 µs", direct.p50, agent.p50, goal,
                    agent.p50 <= direct.p50 + period + 100});
        report.add(
            {"2 through JACK (latency test)", "p99 µs", direct.p99, agent.p99, "", std::nullopt});
        report.add({"2 through JACK (latency test)", "p99.9 µs", direct.p999, agent.p999, "",
                    std::nullopt});
    }
    for (const auto* run : {&result.direct, &result.throughAgent}) {
        if (!run->ok)
            report.note("2: a latency test run FAILED: " + run->failure);
    }
    if (result.hop.count > 0) {
        // The hop has no baseline of its own: its goals are absolute.
        report.add({"2 DAW → tablet hop", "p50 µs", std::nullopt, result.hop.p50, "≤ 50 µs",
                    result.hop.p50 <= 50});
        report.add({"2 DAW → tablet hop", "p99 µs", std::nullopt, result.hop.p99, "≤ 250 µs",
                    result.hop.p99 <= 250});
        report.add(
            {"2 DAW → tablet hop", "p99.9 µs", std::nullopt, result.hop.p999, "", std::nullopt});
        char fromPeer[200];
        std::snprintf(fromPeer, sizeof fromPeer,
                      "2: the same hop from the sending peer's callback, one JACK handoff earlier: "
                      "p50 %.0f µs, p99 %.0f µs, p99.9 %.0f µs",
                      result.hopFromPeer.p50, result.hopFromPeer.p99, result.hopFromPeer.p999);
        report.note(fromPeer);
    }
    std::string runs;
    for (const int received : result.receivedPerRun)
        runs += (runs.empty() ? "" : ", ") + std::to_string(received);
    report.note("2: messages back through the agent in each run of " +
                std::to_string(result.throughAgent.sent) + ": " + runs);
    char text[512];
    std::snprintf(text, sizeof text,
                  "2: JACK period %.0f µs; jack_midi_latency_test, %d of %d and %d of %d messages "
                  "back; baseline loops it through a pass-through client in the same cycle; the "
                  "hop runs from the process callback of a client beside the agent to the tablet's "
                  "read (%zu probes), so it includes the tablet's own TCP read",
                  period, result.direct.received, result.direct.sent, result.throughAgent.received,
                  result.throughAgent.sent, result.hop.count);
    report.note(text);
}

// The rows and notes of one idle measurement; `agent` ("desktop, ") names a kind of agent other
// than the plain one, and its goals are printed beside it when `goals` is set.
void addIdle(bench::Report& report, const bench::Idle& result, const std::string& agent, bool goals,
             std::chrono::seconds window) {
    // What the counter watch needs: nothing without a tablet; with one, a reading every 2 s on
    // the accessibility queue, which wakes the network queue only when the mode changed.
    const double slack = 2.0 / static_cast<double>(window.count());  // one tick at the edges
    const auto row = [&](const std::string& figure, const std::string& metric, double value,
                         const std::string& goal, bool met) {
        report.add(
            {"5 idle, " + agent + (agent.empty() || figure == "no tablet" ? figure : "one tablet"),
             metric, std::nullopt, value, goals ? goal : "(figure only)",
             goals ? std::optional<bool>(met) : std::nullopt});
    };
    row("no tablet", "wakeups/s", result.noTablet.wakeupsPerSecond, "≤ 0 (+ edge)",
        result.noTablet.wakeupsPerSecond <= slack);
    row("no tablet", "private dirty MiB", result.noTablet.privateDirtyMiB, "< 4 MiB",
        result.noTablet.privateDirtyMiB < 4);
    row("one idle tablet", "wakeups/s", result.idleTablet.wakeupsPerSecond, "≤ 1.0 (+ edge)",
        result.idleTablet.wakeupsPerSecond <= 1.0 + slack);
    row("one idle tablet", "private dirty MiB", result.idleTablet.privateDirtyMiB, "< 4 MiB",
        result.idleTablet.privateDirtyMiB < 4);
    for (const auto* part : {&result.noTablet, &result.idleTablet}) {
        std::string threads;
        for (const auto& [name, rate] : part->threads) {
            char one[96];
            std::snprintf(one, sizeof one, "%s%s %.2f", threads.empty() ? "" : ", ", name.c_str(),
                          rate);
            threads += one;
        }
        report.note("5, " + agent + (part == &result.noTablet ? "no tablet" : "idle tablet") +
                    ", wakeups/s by thread: " + threads);
    }
}

void idle(bench::Report& report, const Options& options) {
    std::fprintf(stderr, "5: idle ...\n");
    if (options.agent.empty()) {
        report.note("5: NOT MEASURED: no --agent program given");
        return;
    }
    const auto window = std::chrono::seconds(options.quick ? 6 : 20);
    // Without a graphical session, whatever the session this runs in.
    const auto headless = bench::measureIdle(
        options.agent, window, {}, {"DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS"});
    if (headless.problem.empty())
        addIdle(report, headless, "", true, window);
    else
        report.note("5: NOT MEASURED: " + headless.problem);

    // The same agent started in a graphical session: an Xvfb display and a session bus of our
    // own, with no panel or tray in it.
    std::fprintf(stderr, "5: idle, desktop agent ...\n");
    const bench::PrivateDesktop desktop;
    if (!desktop.problem().empty()) {
        report.note("5, desktop agent: NOT MEASURED: " + desktop.problem());
    } else {
        // A terminal agent in a user's session has the session bus, and with it the desktop's
        // accessibility switch to watch, though no display.
        std::fprintf(stderr, "5: idle, terminal agent with a session bus ...\n");
        const auto withBus = bench::measureIdle(options.agent, window, {desktop.sessionBus()},
                                                {"DISPLAY", "WAYLAND_DISPLAY"});
        if (withBus.problem.empty())
            addIdle(report, withBus, "session bus, ", true, window);
        else
            report.note("5, terminal agent with a session bus: NOT MEASURED: " + withBus.problem);

        const auto onDesktop =
            bench::measureIdle(options.agent, window, desktop.environment(), {"WAYLAND_DISPLAY"});
        if (onDesktop.problem.empty())
            addIdle(report, onDesktop, "desktop, ", false, window);
        else
            report.note("5, desktop agent: NOT MEASURED: " + onDesktop.problem);
    }
    report.note(
        "5: the goals are what is needed, for an agent without a desktop: no wakeups without a "
        "tablet, one counter reading per 2 s with one; the desktop agent (Xvfb and a private "
        "session bus, no panel) is printed beside it; JACK's process thread is known by its name "
        "and left out");
}

void smallFrames(bench::Report& report, const Options& options) {
    std::fprintf(stderr, "3: small-frame throughput ...\n");
    const std::size_t frames = options.quick ? 500000 : 5000000;
    const auto result = bench::measureSmallFrames(frames, options.quick ? 3 : 5);
    bench::Row row{"3 small frames from tablet", "M frames/s", result.baseline / 1e6,
                   result.agent / 1e6,           "≥ 0.50×",    std::nullopt};
    if (result.baseline > 0)
        row.met = result.complete && result.agent / result.baseline >= 0.5;
    report.add(row);
    report.note("3: " + std::to_string(frames) +
                " six-byte midi frames per round; baseline reads into a 64 KiB buffer and cuts "
                "frames with FrameReader" +
                (result.complete ? "" : "; NOT EVERY FRAME ARRIVED"));
}

void bulk(bench::Report& report, const Options& options) {
    std::fprintf(stderr, "4: bulk DAW to tablet ...\n");
    const std::size_t bytes = options.quick ? 60'000'000 : 300'000'000;
    const auto result = bench::measureBulk(bytes, options.quick ? 3 : 5);
    report.add({"4 bulk DAW → tablet", "MB/s", result.baseline, result.agent, "", std::nullopt});
    report.note("4: 60000-byte runs, " + std::to_string(bytes / 1'000'000) +
                " MB per round; baseline writes the same frames on raw TCP" +
                (result.complete ? "" : "; NOT EVERY BYTE ARRIVED"));
}

// Instructions per frame from tablet to DAW that the agent may spend.
constexpr int tabletToDawBudget = 150;

void instructions(bench::Report& report, const Options& options) {
    std::fprintf(stderr, "6: instructions per frame (callgrind) ...\n");
    const std::string program = ownFolder() + "/relay_instructions";
    const std::size_t frames = options.quick ? 2000 : 20000;
    bool any = false;
    for (const auto& [mode, label] :
         {std::pair{"tablet-to-daw", "tablet → DAW"}, std::pair{"daw-to-tablet", "DAW → tablet"},
          std::pair{"round-trip", "round trip"}}) {
        const auto baseline =
            bench::instructionsPerFrame(program, std::string(mode) + "-baseline", frames);
        const auto agent = bench::instructionsPerFrame(program, mode, frames);
        if (!baseline || !agent)
            continue;
        any = true;
        // The tablet's frames are what a surface sends most of; that direction has a budget.
        const bool budgeted = std::string_view(mode) == "tablet-to-daw";
        report.add({"6 instructions per frame", std::string(label) + " Ir", *baseline, *agent,
                    budgeted ? "≤ " + std::to_string(tabletToDawBudget) + " Ir" : "",
                    budgeted ? std::optional<bool>(*agent <= tabletToDawBudget) : std::nullopt});
    }
    report.note(any ? "6: callgrind, " + std::to_string(frames) +
                          " frames after as many to warm up; baselines: buffered read + "
                          "FrameReader, Frame::make + send(), read 6 + write 6"
                    : "6: NOT MEASURED (valgrind or relay_instructions missing, or a run failed)");
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--quick") {
            options.quick = true;
        } else if (argument == "--agent" && i + 1 < argc) {
            options.agent = argv[++i];
        } else if (!argument.empty() && argument[0] != '-') {
            options.figures.insert(argument);
        } else {
            std::fprintf(stderr, "usage: velmora_bench [--quick] [--agent PATH] [FIGURE ...]\n");
            return 2;
        }
    }

    bench::Report report;
    if (options.wants("round-trip"))
        roundTrip(report, options);
    if (options.wants("jack"))
        jack(report, options);
    if (options.wants("small-frames"))
        smallFrames(report, options);
    if (options.wants("bulk"))
        bulk(report, options);
    if (options.wants("idle"))
        idle(report, options);
    if (options.wants("instructions"))
        instructions(report, options);
    report.print(heading());
    return 0;
}
