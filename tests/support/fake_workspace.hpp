#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/workspace.hpp"

namespace testing_support {

// Records the addresses it is asked to open; `onOpen` runs first, so a test can see what else
// had happened by then.
class FakeWorkspace : public platform::Workspace {
  public:
    bool openURL(const std::string& url) override {
        if (onOpen)
            onOpen(url);
        opened.push_back(url);
        return answer;
    }

    std::vector<std::string> opened;
    std::function<void(const std::string&)> onOpen;
    bool answer = true;
};

}  // namespace testing_support
