#include "app/open_accessibility.hpp"

#include <gtest/gtest.h>

#include "support/fake_workspace.hpp"
#include "support/model_accessibility.hpp"

namespace {

const std::string settings =
    "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility";

struct OpenCase {
    const char* name;
    bool trusted;
    bool workspaceAnswers;
    int prompts;
};

class OpenAccessibilityTest : public testing::TestWithParam<OpenCase> {};

TEST_P(OpenAccessibilityTest, PromptsWhenNeededThenOpensTheSettings) {
    testing_support::ModelAccessibility accessibility;
    accessibility.trusted = GetParam().trusted;
    testing_support::FakeWorkspace workspace;
    workspace.answer = GetParam().workspaceAnswers;
    int checksBeforeOpening = -1;
    workspace.onOpen = [&](const std::string&) {
        checksBeforeOpening = accessibility.promptingChecks;
    };

    app::openAccessibility(accessibility, workspace);

    EXPECT_EQ(accessibility.promptingChecks, 1);
    EXPECT_EQ(accessibility.prompts, GetParam().prompts);
    EXPECT_EQ(checksBeforeOpening, 1) << "the prompt comes first";
    EXPECT_EQ(workspace.opened, std::vector<std::string>{settings});
}

INSTANTIATE_TEST_SUITE_P(Cases, OpenAccessibilityTest,
                         testing::Values(OpenCase{"not_trusted", false, true, 1},
                                         OpenCase{"already_trusted", true, true, 0},
                                         OpenCase{"no_opener", false, false, 1}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
