#pragma once

#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "platform/alerts.hpp"

namespace testing_support {

// Answers alerts from a script (nothing once the script is used up) and records each alert and
// activation in order.
class FakeAlerts : public platform::Alerts {
  public:
    void activate() override { events.push_back("activate"); }
    std::optional<std::size_t> runModal(const platform::Alert& alert) override {
        shown.push_back(alert);
        events.push_back("alert " + alert.messageText);
        if (answers.empty())
            return std::nullopt;
        const auto answer = answers.front();
        answers.pop_front();
        return answer;
    }

    std::deque<std::optional<std::size_t>> answers;
    std::vector<platform::Alert> shown;
    std::vector<std::string> events;
};

}  // namespace testing_support
