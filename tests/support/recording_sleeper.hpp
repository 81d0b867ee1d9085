#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "model_accessibility.hpp"
#include "platform/sleeper.hpp"

namespace testing_support {

// Waits in virtual time: each wait is kept, written into the model's event record as
// "sleep 250ms" (so its place among presses and key events shows), and added to its clock.
class RecordingSleeper final : public platform::Sleeper {
  public:
    explicit RecordingSleeper(ModelAccessibility& model) : model_(model) {}

    void sleep(std::chrono::milliseconds duration) override {
        waits.push_back(duration);
        model_.record("sleep " + std::to_string(duration.count()) + "ms");
        model_.advance(duration);
    }

    std::vector<std::chrono::milliseconds> waits;

  private:
    ModelAccessibility& model_;
};

}  // namespace testing_support
