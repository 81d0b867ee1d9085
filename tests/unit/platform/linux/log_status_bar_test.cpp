#include "platform/linux/log_status_bar.hpp"

#include <gtest/gtest.h>

namespace {

platform::MenuLine text(std::string words) {
    platform::MenuLine line;
    line.text = std::move(words);
    return line;
}

TEST(CompactMenuLineTest, ALongTabletNameIsCutShort) {
    const std::string name(70000, 'n');
    const std::string shown =
        platform::linux_backend::compactMenuLine("QX ●", {text("iPad connected: " + name)});
    EXPECT_EQ(shown, "QX ● | iPad connected: " + std::string(200 - 16, 'n') + "…");
}

TEST(CompactMenuLineTest, OrdinaryLinesStayWhole) {
    platform::MenuLine separator;
    separator.separator = true;
    EXPECT_EQ(platform::linux_backend::compactMenuLine(
                  "QX ○", {text("Waiting for the iPad app…"), separator, text("Quit")}),
              "QX ○ | Waiting for the iPad app… | Quit");
}

}  // namespace
