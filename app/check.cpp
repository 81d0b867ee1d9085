#include "app/check.hpp"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <ostream>
#include <thread>

#include "app/desktop_entry.hpp"

namespace app {

std::string checkText(const platform::CheckLine& line) {
    std::string text = (line.ok ? "✓ " : "✗ ") + line.what + ": " + line.found;
    if (!line.ok && !line.mend.empty())
        text += " — fix: " + line.mend;
    return text;
}

int checkStatus(const std::vector<platform::CheckLine>& lines) {
    for (const auto& line : lines) {
        if (line.needed && !line.ok)
            return 1;
    }
    return 0;
}

namespace {

// Where a probe's thread leaves its answer; shared, since the thread may outlive the wait.
struct Answers {
    std::mutex mutex;
    std::condition_variable done;
    std::vector<std::optional<platform::CheckLine>> lines;
    std::size_t left = 0;
};

}  // namespace

int runChecks(std::vector<CheckProbe> probes, std::ostream& out, std::chrono::milliseconds limit) {
    auto answers = std::make_shared<Answers>();
    answers->lines.resize(probes.size());
    answers->left = probes.size();
    for (std::size_t i = 0; i < probes.size(); ++i) {
        std::thread([answers, i, probe = probes[i]] {
            platform::CheckLine line = probe.probe();
            line.what = probe.what;
            line.needed = probe.needed;
            std::lock_guard lock(answers->mutex);
            answers->lines[i] = std::move(line);
            --answers->left;
            answers->done.notify_all();
        }).detach();
    }
    std::vector<platform::CheckLine> lines;
    {
        std::unique_lock lock(answers->mutex);
        answers->done.wait_for(lock, limit, [&] { return answers->left == 0; });
        for (std::size_t i = 0; i < probes.size(); ++i) {
            if (answers->lines[i]) {
                lines.push_back(*answers->lines[i]);
                continue;
            }
            const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limit).count();
            lines.push_back({probes[i].what, false,
                             "no answer within " + std::to_string(seconds) + " s", "",
                             probes[i].needed});
        }
    }
    for (const auto& line : lines)
        out << checkText(line) << '\n';
    out.flush();
    return checkStatus(lines);
}

platform::CheckLine loginEntryCheck(
    const InstallProfile& profile, const InstallPlace& place,
    const std::function<std::optional<std::string>(const std::string&)>& read,
    const std::function<bool(const std::string&)>& executable) {
    platform::CheckLine line;
    const std::string file = profile.agentFile(place);
    const std::string systemFile = profile.systemAgentFile(place);
    if (read(systemFile)) {
        line.ok = true;
        line.found = "switched off for every user by " + systemFile;
        return line;
    }
    const auto contents = read(file);
    if (!contents) {
        line.found = "none (" + file + ")";
        line.mend = "start the installed agent once; it writes the entry";
        return line;
    }
    const auto exec = desktopEntryValue(*contents, "Exec");
    const auto arguments = exec ? desktopExecArguments(*exec) : std::nullopt;
    if (!arguments || arguments->empty() || !executable(arguments->front())) {
        line.found = file + " starts a program that is not there";
        line.mend = "start the installed agent once: it writes the entry again";
        return line;
    }
    line.ok = true;
    line.found = file + " starts " + arguments->front();
    return line;
}

}  // namespace app
