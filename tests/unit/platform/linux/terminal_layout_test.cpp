#include "platform/linux/terminal_layout.hpp"

#include <gtest/gtest.h>

namespace {

using platform::MenuAction;
using platform::MenuLine;
using namespace platform::linux_backend;

MenuLine text(std::string words, bool bold = false) {
    MenuLine line;
    line.text = std::move(words);
    line.bold = bold;
    return line;
}

MenuLine action(std::string words, MenuAction what, std::string key) {
    MenuLine line = text(std::move(words));
    line.enabled = true;
    line.action = what;
    line.keyEquivalent = std::move(key);
    return line;
}

MenuLine separator() {
    MenuLine line;
    line.separator = true;
    return line;
}

const std::vector<MenuLine> menu{
    text("Velmora by Brisvane", true),
    text("Waiting for the iPad app…"),
    separator(),
    action("Allow counter switching (Accessibility)…", MenuAction::openAccessibility, ""),
    action("Quit Velmora by Brisvane", MenuAction::terminate, "q"),
};

TEST(TerminalLayout, DisplayWidthCountsColumns) {
    EXPECT_EQ(displayWidth("QX ○"), 4u);
    EXPECT_EQ(displayWidth("Zoë"), 3u);
    EXPECT_EQ(displayWidth("Zoe\xCC\x88"), 3u) << "combining diaeresis takes no column";
    EXPECT_EQ(displayWidth("日本"), 4u);
    EXPECT_EQ(displayWidth("🎹"), 2u);
    EXPECT_EQ(displayWidth(""), 0u);
}

TEST(TerminalLayout, FitToWidthCutsWithAnEllipsis) {
    EXPECT_EQ(fitToWidth("Waiting", 7), "Waiting");
    EXPECT_EQ(fitToWidth("Waiting", 6), "Waiti…");
    EXPECT_EQ(fitToWidth("日本語", 4), "日…");
    EXPECT_EQ(fitToWidth("Zoë’s", 4), "Zoë…");
    EXPECT_EQ(fitToWidth("abc", 1), "…");
    EXPECT_EQ(fitToWidth("abc", 0), "");
}

TEST(TerminalLayout, KeysForChoosableLinesOnly) {
    EXPECT_EQ(menuKey(menu[4]), "q");
    EXPECT_EQ(menuKey(menu[3]), "a");
    EXPECT_EQ(menuKey(menu[0]), "");
    EXPECT_EQ(menuKey(separator()), "");
    MenuLine disabled = menu[4];
    disabled.enabled = false;
    EXPECT_EQ(menuKey(disabled), "");
}

TEST(TerminalLayout, MenuRows) {
    EXPECT_EQ(menuRows("QX ○", "Velmora by Brisvane", menu, 80),
              (std::vector<std::string>{
                  "\x1b[7m QX ○ \x1b[0m  \x1b[2mVelmora by Brisvane\x1b[0m",
                  "    \x1b[1mVelmora by Brisvane\x1b[0m",
                  "    Waiting for the iPad app…",
                  "    \x1b[2m" +
                      [] {
                          std::string rule;
                          for (int i = 0; i < 40; ++i)
                              rule += "─";
                          return rule;
                      }() +
                      "\x1b[0m",
                  "[a] Allow counter switching (Accessibility)…",
                  "[q] Quit Velmora by Brisvane",
              }));
}

TEST(TerminalLayout, NarrowTerminalCutsEveryRow) {
    const auto rows = menuRows("QX ○", "Velmora by Brisvane", menu, 20);
    EXPECT_EQ(rows[0], "\x1b[7m QX ○ \x1b[0m  \x1b[2mVelmora by…\x1b[0m");
    EXPECT_EQ(rows[2], "    Waiting for th…");
    EXPECT_EQ(rows[4], "[a] Allow counter …");
    for (const std::string& row : rows) {
        std::string visible;
        for (std::size_t i = 0; i < row.size(); ++i) {
            if (row[i] == '\x1b') {
                i = row.find('m', i);
                continue;
            }
            visible += row[i];
        }
        EXPECT_LE(displayWidth(visible), 19u) << row;
    }
}

TEST(TerminalLayout, TextFromPeersCannotDriveTheTerminal) {
    const auto rows =
        menuRows("QX ●", "tip\x1b[2J", {text("iPad connected: evil\x1b[2J\nline\x07")}, 80);
    EXPECT_EQ(rows[1], "    iPad connected: evil\\x1b[2J\\nline\\x07");
    EXPECT_EQ(rows[0], "\x1b[7m QX ● \x1b[0m  \x1b[2mtip\\x1b[2J\x1b[0m");
}

TEST(TerminalLayout, AlertRowsKeepLineBreaksAndNumberTheButtons) {
    const platform::Alert alert{"Could not move the helper",
                                "Drag “V.app” to your Applications folder.\n\nDisk \x1b full",
                                {}};
    EXPECT_EQ(alertRows(alert, 80),
              (std::vector<std::string>{"\x1b[1mCould not move the helper\x1b[0m",
                                        "Drag “V.app” to your Applications folder.", "",
                                        "Disk \\x1b full", "[1] OK   (Enter: OK)"}));
    const platform::Alert question{"Move?", "Info", {"Move to Applications", "Not Now"}};
    EXPECT_EQ(alertRows(question, 80).back(),
              "[1] Move to Applications   [2] Not Now   (Enter: Move to Applications)");
}

struct KeyCase {
    const char* name;
    std::string input;
    std::size_t buttons;
    AlertKey expected;
};

class AlertKeyTest : public testing::TestWithParam<KeyCase> {};

TEST_P(AlertKeyTest, Means) {
    EXPECT_EQ(alertKey(GetParam().input, GetParam().buttons), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, AlertKeyTest,
    testing::Values(KeyCase{"first_digit", "1", 2, {AlertKey::Kind::chosen, 0}},
                    KeyCase{"second_digit", "2", 2, {AlertKey::Kind::chosen, 1}},
                    KeyCase{"digit_beyond_buttons", "3", 2, {}}, KeyCase{"zero", "0", 2, {}},
                    KeyCase{"enter", "\n", 2, {AlertKey::Kind::chosen, 0}},
                    KeyCase{"carriage_return", "\r", 2, {AlertKey::Kind::chosen, 0}},
                    KeyCase{"escape", "\x1b", 2, {AlertKey::Kind::dismissed, 0}},
                    KeyCase{"arrow_key", "\x1b[A", 2, {}}, KeyCase{"letter", "y", 2, {}},
                    KeyCase{"default_button_only", "1", 1, {AlertKey::Kind::chosen, 0}},
                    KeyCase{"empty", "", 2, {}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
