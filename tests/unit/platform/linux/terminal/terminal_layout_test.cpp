#include "platform/linux/terminal/terminal_layout.hpp"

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

MenuLine layoutSeparator() {
    MenuLine line;
    line.separator = true;
    return line;
}

const std::vector<MenuLine> layoutMenu{
    text("Velmora by Brisvane", true),
    text("Waiting for the iPad app…"),
    layoutSeparator(),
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

// A character counted narrower than the terminal draws it makes the row wrap, and every redraw
// then leaves a stale row behind.
TEST(TerminalLayout, WideCharactersOfEveryKindTakeTwoColumns) {
    struct Case {
        const char* name;
        std::string text;
        std::size_t columns;
    };
    const Case cases[] = {
        {"rocket U+1F680", "\U0001F680", 2},
        {"pinata U+1FA85, in the block from U+1FA70", "\U0001FA85", 2},
        {"hamsa U+1FAAC", "\U0001FAAC", 2},
        {"flag: two regional indicators", "\U0001F1EB\U0001F1F7", 4},
        {"lone regional indicator", "\U0001F1FA", 2},
        {"heart made an emoji by U+FE0F", "\u2764\uFE0F", 2},
        {"heart as text", "\u2764", 1},
        {"family joined by U+200D", "\U0001F468\u200D\U0001F469", 4},
        {"skin tone modifier", "\U0001F44D\U0001F3FD", 4},
        {"Hangul syllable", "\uD55C", 2},
        {"Hangul made of jamo", "\u1112\u1161\u11AB", 2},
        {"fullwidth letter", "\uFF21", 2},
        {"CJK extension B", "\U00020000", 2},
        {"combining marks", "e\u0301\u20DD", 1},
        {"Latin, Greek, Cyrillic", "a\u03B1\u0430", 3},
    };
    for (const Case& c : cases)
        EXPECT_EQ(displayWidth(c.text), c.columns) << c.name;
}

TEST(TerminalLayout, RowsOfWideCharactersStayInsideTheTerminal) {
    const std::string name =
        "iPad connected: " + std::string("\U0001F680\U0001FA85\U0001F1EB\U0001F1F7") +
        std::string(30, 'x');
    for (std::size_t columns = 10; columns <= 40; ++columns) {
        for (const std::string& row : menuRows("QX ●", "", {text(name)}, columns)) {
            std::string plain;  // without the styling sequences
            for (std::size_t i = 0; i < row.size(); ++i) {
                if (row[i] == '\x1b')
                    i = row.find('m', i);
                else
                    plain += row[i];
            }
            EXPECT_LT(displayWidth(plain), columns) << columns << ": " << row;
        }
    }
}

TEST(TerminalLayout, FitToWidthCutsWithAnEllipsis) {
    EXPECT_EQ(fitToWidth("Waiting", 7), "Waiting");
    EXPECT_EQ(fitToWidth("Waiting", 6), "Waiti…");
    EXPECT_EQ(fitToWidth("日本語", 4), "日…");
    EXPECT_EQ(fitToWidth("Zoë’s", 4), "Zoë…");
    EXPECT_EQ(fitToWidth("abc", 1), "…");
    EXPECT_EQ(fitToWidth("abc", 0), "");
    EXPECT_EQ(fitToWidth("a\U0001F680b", 3), "a…") << "the rocket does not fit in one column";
    EXPECT_EQ(fitToWidth("\u2764\uFE0Fab", 3), "\u2764\uFE0F…") << "the selector stays with it";
}

TEST(TerminalLayout, KeysForChoosableLinesOnly) {
    EXPECT_EQ(menuKey(layoutMenu[4]), "q");
    EXPECT_EQ(menuKey(layoutMenu[3]), "a");
    EXPECT_EQ(menuKey(layoutMenu[0]), "");
    EXPECT_EQ(menuKey(layoutSeparator()), "");
    MenuLine disabled = layoutMenu[4];
    disabled.enabled = false;
    EXPECT_EQ(menuKey(disabled), "");
}

TEST(TerminalLayout, MenuRows) {
    EXPECT_EQ(menuRows("QX ○", "Velmora by Brisvane", layoutMenu, 80),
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
    const auto rows = menuRows("QX ○", "Velmora by Brisvane", layoutMenu, 20);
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
