#include "app/status_menu.hpp"

#include <gtest/gtest.h>

#include "support/fake_status_item.hpp"

namespace platform {
void PrintTo(const MenuLine& line, std::ostream* out) {
    if (line.separator) {
        *out << "----";
        return;
    }
    *out << '"' << line.text << '"' << (line.bold ? " bold" : "")
         << (line.enabled ? " enabled" : " disabled") << " action " << static_cast<int>(line.action)
         << " key \"" << line.keyEquivalent << '"';
}
}  // namespace platform

namespace {

using platform::MenuAction;
using platform::MenuLine;

MenuLine plain(std::string text) {
    MenuLine line;
    line.text = std::move(text);
    return line;
}

MenuLine header() {
    MenuLine line = plain("Velmora by Brisvane");
    line.bold = true;
    return line;
}

MenuLine separator() {
    MenuLine line;
    line.separator = true;
    return line;
}

MenuLine allowAccessibility() {
    MenuLine line = plain("Allow counter switching (Accessibility)…");
    line.enabled = true;
    line.action = MenuAction::openAccessibility;
    return line;
}

MenuLine quit() {
    MenuLine line = plain("Quit Velmora by Brisvane");
    line.enabled = true;
    line.action = MenuAction::terminate;
    line.keyEquivalent = "q";
    return line;
}

const MenuLine setup = plain("Pro Tools: Setup > Peripherals > MIDI Controllers");
const MenuLine ports = plain("Type HUI · Receive From / Send To: QX Velmora");
const MenuLine maker = plain("Brisvane · Made in Orvania · v1.0.0");

struct MenuStateCase {
    const char* name;
    app::StatusMenuInputs inputs;
    std::string title;
    std::vector<MenuLine> lines;
};

app::StatusMenuInputs inputs(std::optional<std::string> ipadName, bool listening,
                             std::optional<std::string> lastError, bool trusted,
                             std::string appVersion = "1.0.0") {
    return {std::move(ipadName),  listening, std::move(lastError), trusted, "QX Velmora",
            std::move(appVersion)};
}

class StatusMenuTest : public testing::TestWithParam<MenuStateCase> {};

TEST_P(StatusMenuTest, BuildsTitleTooltipAndLines) {
    const app::StatusMenu menu = app::statusMenu(GetParam().inputs);
    EXPECT_EQ(menu.title, GetParam().title);
    EXPECT_EQ(menu.toolTip, "Velmora by Brisvane");
    EXPECT_EQ(menu.lines, GetParam().lines);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StatusMenuTest,
    testing::Values(
        MenuStateCase{"no tablet, not listening, not trusted",
                      inputs(std::nullopt, false, std::nullopt, false),
                      "QX ○",
                      {header(), plain("Starting network…"), separator(), setup, ports, separator(),
                       allowAccessibility(), separator(), maker, quit()}},
        MenuStateCase{"no tablet, not listening, trusted",
                      inputs(std::nullopt, false, std::nullopt, true),
                      "QX ○",
                      {header(), plain("Starting network…"), separator(), setup, ports, separator(),
                       maker, quit()}},
        MenuStateCase{"listening, trusted",
                      inputs(std::nullopt, true, std::nullopt, true),
                      "QX ○",
                      {header(), plain("Waiting for the iPad app…"), separator(), setup, ports,
                       separator(), maker, quit()}},
        MenuStateCase{"tablet connected",
                      inputs("Zoë’s iPad", true, std::nullopt, true),
                      "QX ●",
                      {header(), plain("iPad connected: Zoë’s iPad"), separator(), setup, ports,
                       separator(), maker, quit()}},
        MenuStateCase{"tablet connected while not listening",
                      inputs("Studio iPad", false, std::nullopt, true),
                      "QX ●",
                      {header(), plain("iPad connected: Studio iPad"), separator(), setup, ports,
                       separator(), maker, quit()}},
        MenuStateCase{"tablet with an empty name",
                      inputs("", true, std::nullopt, true),
                      "QX ●",
                      {header(), plain("iPad connected: "), separator(), setup, ports, separator(),
                       maker, quit()}},
        MenuStateCase{"listener failed",
                      inputs(std::nullopt, false, "Network unavailable", true),
                      "QX ○",
                      {header(), plain("Starting network…"), plain("Network: Network unavailable"),
                       separator(), setup, ports, separator(), maker, quit()}},
        MenuStateCase{"error while a tablet is connected, not trusted",
                      inputs("Studio iPad", false, "Address already in use", false),
                      "QX ●",
                      {header(), plain("iPad connected: Studio iPad"),
                       plain("Network: Address already in use"), separator(), setup, ports,
                       separator(), allowAccessibility(), separator(), maker, quit()}},
        MenuStateCase{"empty error text still shows the line",
                      inputs(std::nullopt, true, "", true),
                      "QX ○",
                      {header(), plain("Waiting for the iPad app…"), plain("Network: "),
                       separator(), setup, ports, separator(), maker, quit()}},
        MenuStateCase{"unknown version",
                      inputs(std::nullopt, true, std::nullopt, true, "?"),
                      "QX ○",
                      {header(), plain("Waiting for the iPad app…"), separator(), setup, ports,
                       separator(), plain("Brisvane · Made in Orvania · v?"), quit()}}),
    [](const auto& param_info) {
        std::string name = param_info.param.name;
        for (char& c : name) {
            if (!std::isalnum(static_cast<unsigned char>(c)))
                c = '_';
        }
        return name;
    });

TEST(StatusMenuText, UsesTheTypographicCharactersByteForByte) {
    const app::StatusMenu menu =
        app::statusMenu(inputs(std::nullopt, true, std::nullopt, false, "2.1"));
    EXPECT_EQ(menu.title, "QX \xE2\x97\x8B");
    EXPECT_EQ(app::statusMenu(inputs("x", true, std::nullopt, false)).title, "QX \xE2\x97\x8F");
    EXPECT_EQ(menu.lines[1].text, "Waiting for the iPad app\xE2\x80\xA6");
    EXPECT_EQ(menu.lines[4].text, "Type HUI \xC2\xB7 Receive From / Send To: QX Velmora");
    EXPECT_EQ(menu.lines[6].text, "Allow counter switching (Accessibility)\xE2\x80\xA6");
    EXPECT_EQ(menu.lines[8].text, "Brisvane \xC2\xB7 Made in Orvania \xC2\xB7 v2.1");
}

TEST(StatusMenuText, MidiProblemFollowsTheNetworkLine) {
    auto in = inputs(std::nullopt, false, "Network unavailable", true);
    in.midiProblem = "JACK server not running";
    EXPECT_EQ(app::statusMenu(in).lines,
              (std::vector<MenuLine>{header(), plain("Starting network…"),
                                     plain("Network: Network unavailable"),
                                     plain("MIDI: JACK server not running"), separator(), setup,
                                     ports, separator(), maker, quit()}));

    in = inputs("Studio iPad", true, std::nullopt, true);
    in.midiProblem = "JACK server not running";
    EXPECT_EQ(app::statusMenu(in).lines,
              (std::vector<MenuLine>{header(), plain("iPad connected: Studio iPad"),
                                     plain("MIDI: JACK server not running"), separator(), setup,
                                     ports, separator(), maker, quit()}));
}

TEST(StatusMenuText, PortNameComesFromTheInputs) {
    auto in = inputs(std::nullopt, true, std::nullopt, true);
    in.portName = "Other Port";
    EXPECT_EQ(app::statusMenu(in).lines[4].text, "Type HUI · Receive From / Send To: Other Port");
}

TEST(StatusMenuShow, GivesTitleTooltipAndMenuToTheItem) {
    testing_support::FakeStatusItem item;
    const app::StatusMenu menu = app::statusMenu(inputs("iPad", true, std::nullopt, true));
    app::show(menu, item);
    EXPECT_EQ(item.title, "QX ●");
    EXPECT_EQ(item.toolTip, "Velmora by Brisvane");
    EXPECT_EQ(item.menu, menu.lines);
}

TEST(StatusMenuShow, ItemWithoutButtonStillGetsTheMenu) {
    testing_support::FakeStatusItem item(/*withButton=*/false);
    const app::StatusMenu menu = app::statusMenu(inputs(std::nullopt, false, std::nullopt, true));
    app::show(menu, item);
    EXPECT_FALSE(item.title.has_value());
    EXPECT_FALSE(item.toolTip.has_value());
    EXPECT_EQ(item.menu, menu.lines);
    EXPECT_EQ(item.menusSet, 1);
}

}  // namespace
