#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/processes.hpp"

namespace testing_support {

// Records each launch; fails them all with `failure` when it is set.
class FakeProcesses : public platform::Processes {
  public:
    struct Launched {
        std::string program;
        std::vector<std::string> arguments;
        bool operator==(const Launched&) const = default;
    };

    platform::Result<void> launch(const std::string& program,
                                  const std::vector<std::string>& arguments) override {
        launched.push_back({program, arguments});
        if (failure)
            return *failure;
        return {};
    }

    std::vector<Launched> launched;
    std::optional<platform::Fail> failure;
};

}  // namespace testing_support
