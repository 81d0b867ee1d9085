#include "protools/pro_tools_lookup.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "protools/ax_names.hpp"
#include "protools/element_helpers.hpp"
#include "protools/trust_check.hpp"
#include "support/model_accessibility.hpp"

namespace {

using namespace std::chrono_literals;
using testing_support::element;
using testing_support::ModelAccessibility;

struct App {
    std::optional<std::string> bundleIdentifier;
    std::int32_t processIdentifier;
};

struct LookupCase {
    const char* name;
    std::vector<App> running;
    std::optional<std::int32_t> found;  // nothing: fails with "protools"
};

class LookupTest : public testing::TestWithParam<LookupCase> {};

TEST_P(LookupTest, TakesTheFirstProToolsInPlatformOrder) {
    ModelAccessibility ax;
    for (const auto& app : GetParam().running)
        ax.addApplication(app.bundleIdentifier, app.processIdentifier);

    const auto result = protools::findProTools(ax);

    if (!GetParam().found) {
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.fail().reason, "protools");
        return;
    }
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(result.value().processIdentifier, *GetParam().found);
    // The element is the application's own, bounded by the 1.5 s timeout.
    EXPECT_EQ(ModelAccessibility::node(result.value().element)->text("AXRole"), "AXApplication");
    EXPECT_EQ(ax.timeout(*GetParam().found), 1500ms);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LookupTest,
    testing::Values(
        LookupCase{"nothing_running", {}, std::nullopt},
        LookupCase{
            "other_applications", {{"com.apple.finder", 1}, {"com.avid.media", 2}}, std::nullopt},
        LookupCase{"absent_identifier_skipped", {{std::nullopt, 1}, {"com.avid.ProTools", 2}}, 2},
        LookupCase{"empty_identifier_skipped", {{"", 1}, {"com.avid.ProTools", 2}}, 2},
        LookupCase{"upper_case_matches", {{"COM.AVID.PROTOOLS", 3}}, 3},
        LookupCase{"longer_identifier_matches", {{"com.avid.protools.beta", 4}}, 4},
        LookupCase{"prefix_of_the_prefix_does_not", {{"com.avid.pro", 5}}, std::nullopt},
        LookupCase{"must_start_with_it", {{"x.com.avid.protools", 6}}, std::nullopt},
        LookupCase{"first_of_two_wins", {{"com.avid.ProTools", 8}, {"com.avid.ProTools", 7}}, 8}),
    [](const auto& paramInfo) { return std::string(paramInfo.param.name); });

TEST(ProToolsLookupTest, OtherApplicationsKeepTheirTimeouts) {
    ModelAccessibility ax;
    ax.addApplication("com.apple.finder", 1);
    ax.addApplication("com.avid.ProTools", 2);

    ASSERT_TRUE(protools::findProTools(ax).ok());
    EXPECT_EQ(ax.timeout(1), std::nullopt);
}

// The timeout set by the lookup bounds every request made through the application's elements:
// a read answered within 1.5 s counts, a slower one yields nothing.
TEST(ProToolsLookupTest, SlowAnswersPastTheTimeoutCountAsAbsent) {
    ModelAccessibility ax;
    auto app = ax.addApplication("com.avid.ProTools", 42);
    auto slow = element("slow")->title("Slow");
    slow->delay = 1600ms;
    auto late = element("late")->title("Late");
    late->delay = 1400ms;
    app->add({slow, late});

    const auto proTools = protools::findProTools(ax);
    ASSERT_TRUE(proTools.ok());
    const auto children = protools::ProToolsMenu::children(ax, proTools.value().element);
    ASSERT_EQ(children.size(), 2u);

    const auto before = ax.elapsed;
    EXPECT_EQ(protools::readText(ax, children[0], "AXTitle"), "");
    EXPECT_EQ(ax.elapsed - before, 1500ms);
    EXPECT_EQ(protools::readText(ax, children[1], "AXTitle"), "Late");
    EXPECT_EQ(ax.elapsed - before, 2900ms);
}

TEST(ProToolsLookupTest, ApplicationThatQuitIsNotFoundAndItsElementsAnswerNothing) {
    ModelAccessibility ax;
    auto app = ax.addApplication("com.avid.ProTools", 42);
    app->title("Pro Tools");
    const auto proTools = protools::findProTools(ax);
    ASSERT_TRUE(proTools.ok());

    ax.removeApplication(42);

    EXPECT_EQ(protools::readText(ax, proTools.value().element, "AXTitle"), "");
    EXPECT_EQ(protools::findProTools(ax).fail().reason, "protools");
    ax.addApplication("com.avid.ProTools", 43);
    EXPECT_EQ(protools::findProTools(ax).value().processIdentifier, 43);
}

// Reads of the wrong kind, failing reads and absent attributes all count as absent.
TEST(ElementHelpersTest, ChildrenAreTheListOrNothing) {
    ModelAccessibility ax;
    auto app = ax.addApplication("com.avid.ProTools", 42);
    auto a = element("a");
    auto b = element("b");
    auto listed = element("listed")->add({a, b});
    auto absent = element("absent");
    auto wrongKind = element("wrong kind")->set("AXChildren", "a, b");
    auto single = element("single")->set("AXChildren", a);
    auto failing = element("failing")->add(a);
    failing->failingReads.insert("AXChildren");
    auto withHole =
        element("with hole")
            ->set("AXChildren", std::vector<testing_support::ModelElementPtr>{a, nullptr, b});
    app->add({listed, absent, wrongKind, single, failing, withHole});

    const auto proTools = protools::findProTools(ax);
    ASSERT_TRUE(proTools.ok());
    const auto top = protools::ProToolsMenu::children(ax, proTools.value().element);
    ASSERT_EQ(top.size(), 6u);
    const auto labels = [&](const platform::AxElement& parent) {
        std::vector<std::string> out;
        for (const auto& child : protools::ProToolsMenu::children(ax, parent))
            out.push_back(ModelAccessibility::node(child)->label);
        return out;
    };
    EXPECT_THAT(labels(top[0]), testing::ElementsAre("a", "b"));
    EXPECT_THAT(labels(top[1]), testing::IsEmpty());
    EXPECT_THAT(labels(top[2]), testing::IsEmpty());
    EXPECT_THAT(labels(top[3]), testing::IsEmpty());
    EXPECT_THAT(labels(top[4]), testing::IsEmpty());
    EXPECT_THAT(labels(top[5]), testing::ElementsAre("a", "b"));
    EXPECT_THAT(labels(platform::AxElement()), testing::IsEmpty());
}

TEST(ElementHelpersTest, TextReadIsTheTextOrEmpty) {
    ModelAccessibility ax;
    auto app = ax.addApplication("com.avid.ProTools", 42);
    app->title("Pro Tools")->set("AXFocused", true)->set("AXHelp", "");
    app->failingReads.insert("AXDescription");
    app->set("AXDescription", "unreadable");
    const auto proTools = protools::findProTools(ax);
    ASSERT_TRUE(proTools.ok());
    const auto& e = proTools.value().element;

    EXPECT_EQ(protools::readText(ax, e, "AXTitle"), "Pro Tools");
    EXPECT_EQ(protools::readText(ax, e, "AXFocused"), "");
    EXPECT_EQ(protools::readText(ax, e, "AXHelp"), "");
    EXPECT_EQ(protools::readText(ax, e, "AXDescription"), "");
    EXPECT_EQ(protools::readText(ax, e, "AXIdentifier"), "");
}

TEST(TrustCheckTest, QuietCheckNeverPrompts) {
    ModelAccessibility ax;
    ax.trusted = false;
    const auto untrusted = protools::quietTrustCheck(ax);
    ASSERT_FALSE(untrusted.ok());
    EXPECT_EQ(untrusted.fail().reason, "accessibility");
    EXPECT_EQ(ax.prompts, 0);
    EXPECT_EQ(ax.promptingChecks, 0);

    ax.trusted = true;  // granted while running: the next check sees it
    EXPECT_TRUE(protools::quietTrustCheck(ax).ok());
}

TEST(TrustCheckTest, PromptingCheckPromptsOnlyWhenNotTrusted) {
    ModelAccessibility ax;
    EXPECT_TRUE(protools::promptingTrustCheck(ax).ok());
    EXPECT_EQ(ax.promptingChecks, 0);

    ax.trusted = false;
    const auto untrusted = protools::promptingTrustCheck(ax);
    ASSERT_FALSE(untrusted.ok());
    EXPECT_EQ(untrusted.fail().reason, "accessibility");
    EXPECT_EQ(ax.prompts, 1);
    EXPECT_THAT(ax.events, testing::ElementsAre("prompt"));
}

}  // namespace
