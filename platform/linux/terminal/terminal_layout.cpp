#include "platform/linux/terminal/terminal_layout.hpp"

#include <algorithm>
#include <cstdint>

#include <unicode/uchar.h>

#include "platform/printable.hpp"

namespace platform::linux_backend {
namespace {

constexpr std::string_view bold = "\x1b[1m";
constexpr std::string_view dim = "\x1b[2m";
constexpr std::string_view inverse = "\x1b[7m";
constexpr std::string_view plain = "\x1b[0m";
constexpr std::size_t separatorWidth = 40;

struct Decoded {
    char32_t codePoint;
    std::size_t length;
};

// One UTF-8 sequence; a byte that starts no valid sequence stands for itself.
Decoded decode(std::string_view text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
    const std::uint8_t lead = byte(at);
    std::size_t length = lead < 0x80    ? 1
                         : lead >= 0xF0 ? 4
                         : lead >= 0xE0 ? 3
                         : lead >= 0xC0 ? 2
                                        : 0;
    if (length == 0 || at + length > text.size())
        return {lead, 1};
    char32_t codePoint = length == 1 ? lead : static_cast<char32_t>(lead & (0x7Fu >> length));
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80)
            return {lead, 1};
        codePoint = (codePoint << 6) | (byte(at + i) & 0x3F);
    }
    return {codePoint, length};
}

// Columns from the Unicode character database as ICU has it, so that new characters are known
// when ICU is. Where terminals disagree with each other the wider answer is taken: a row counted
// too wide is cut a little early, one counted too narrow would wrap and leave a stale row behind.
std::size_t columnsOf(char32_t c) {
    const auto cp = static_cast<UChar32>(c);
    const auto category = static_cast<UCharCategory>(u_charType(cp));
    // Marks drawn over the character before, zero-width spaces and joiners, and the vowel and
    // final jamo that join a Hangul syllable.
    if (category == U_NON_SPACING_MARK || category == U_ENCLOSING_MARK ||
        (c >= 0x200B && c <= 0x200D) || c == 0x2060 || c == 0xFEFF)
        return 0;
    const auto jamo = u_getIntPropertyValue(cp, UCHAR_HANGUL_SYLLABLE_TYPE);
    if (jamo == U_HST_VOWEL_JAMO || jamo == U_HST_TRAILING_JAMO)
        return 0;
    const auto eastAsian = u_getIntPropertyValue(cp, UCHAR_EAST_ASIAN_WIDTH);
    if (eastAsian == U_EA_WIDE || eastAsian == U_EA_FULLWIDTH ||
        u_hasBinaryProperty(cp, UCHAR_EMOJI_PRESENTATION) ||
        u_hasBinaryProperty(cp, UCHAR_REGIONAL_INDICATOR))
        return 2;
    // Pictographs newer than ICU's tables will be emoji, drawn wide.
    if (category == U_UNASSIGNED && c >= 0x1F000 && c <= 0x1FAFF)
        return 2;
    return 1;
}

// The columns of the character at `at` with what belongs to it: a character asked to look like
// an emoji (U+FE0F after it) is drawn wide by most terminals.
std::size_t columnsAt(std::string_view text, std::size_t at, const Decoded& d) {
    const std::size_t columns = columnsOf(d.codePoint);
    const std::size_t next = at + d.length;
    if (columns == 1 && next < text.size() && decode(text, next).codePoint == 0xFE0F)
        return 2;
    return columns;
}

std::string separator(std::size_t columns) {
    std::string row;
    for (std::size_t i = 0; i < std::min(columns, separatorWidth); ++i)
        row += "─";
    return row;
}

std::size_t usable(std::size_t columns) {
    // The last column stays free: writing there makes some terminals wrap at once.
    return columns > 1 ? columns - 1 : 1;
}

std::string styled(std::string_view style, const std::string& text) {
    return std::string(style) + text + std::string(plain);
}

}  // namespace

std::size_t displayWidth(std::string_view text) {
    std::size_t width = 0;
    for (std::size_t at = 0; at < text.size();) {
        const Decoded d = decode(text, at);
        width += columnsAt(text, at, d);
        at += d.length;
    }
    return width;
}

std::string fitToWidth(std::string_view text, std::size_t columns) {
    if (displayWidth(text) <= columns)
        return std::string(text);
    if (columns == 0)
        return "";
    std::string out;
    std::size_t width = 0;
    for (std::size_t at = 0; at < text.size();) {
        const Decoded d = decode(text, at);
        const std::size_t w = columnsAt(text, at, d);
        if (width + w > columns - 1)  // one column for the ellipsis
            break;
        out.append(text.substr(at, d.length));
        width += w;
        at += d.length;
    }
    return out + "…";
}

std::string menuKey(const MenuLine& line) {
    if (line.separator || !line.enabled || line.action == MenuAction::none)
        return "";
    if (!line.keyEquivalent.empty())
        return line.keyEquivalent;
    return line.action == MenuAction::openAccessibility ? "a" : "";
}

std::vector<std::string> menuRows(const std::string& title, const std::string& toolTip,
                                  const std::vector<MenuLine>& lines, std::size_t columns) {
    const std::size_t width = usable(columns);
    std::vector<std::string> rows;
    const std::string shownTitle = fitToWidth(" " + printable(title) + " ", width);
    std::string titleRow = styled(inverse, shownTitle);
    const std::size_t titleWidth = displayWidth(shownTitle);
    if (titleWidth + 2 < width)
        titleRow += "  " + styled(dim, fitToWidth(printable(toolTip), width - titleWidth - 2));
    rows.push_back(std::move(titleRow));

    constexpr std::size_t indent = 4;  // "[q] "
    const std::size_t textWidth = width > indent ? width - indent : 0;
    for (const MenuLine& line : lines) {
        if (line.separator) {
            rows.push_back(std::string(indent, ' ') + styled(dim, separator(textWidth)));
            continue;
        }
        const std::string key = menuKey(line);
        const std::string text = fitToWidth(printable(line.text), textWidth);
        if (!key.empty()) {
            rows.push_back(fitToWidth("[" + printable(key) + "] ", indent) + text);
        } else if (line.bold) {
            rows.push_back(std::string(indent, ' ') + styled(bold, text));
        } else {
            rows.push_back(std::string(indent, ' ') + text);
        }
    }
    return rows;
}

std::vector<std::string> alertRows(const Alert& alert, std::size_t columns) {
    const std::size_t width = usable(columns);
    std::vector<std::string> rows;
    rows.push_back(styled(bold, fitToWidth(printable(alert.messageText), width)));
    // The informative text's own line breaks are kept; each piece is made safe on its own.
    std::string_view rest = alert.informativeText;
    while (true) {
        const auto end = rest.find('\n');
        rows.push_back(fitToWidth(printable(rest.substr(0, end)), width));
        if (end == std::string_view::npos)
            break;
        rest.remove_prefix(end + 1);
    }
    const std::vector<std::string> buttons =
        alert.buttons.empty() ? std::vector<std::string>{"OK"} : alert.buttons;
    std::string choices;
    for (std::size_t i = 0; i < buttons.size(); ++i) {
        if (!choices.empty())
            choices += "   ";
        choices += "[" + std::to_string(i + 1) + "] " + printable(buttons[i]);
    }
    rows.push_back(fitToWidth(choices + "   (Enter: " + printable(buttons.front()) + ")", width));
    return rows;
}

AlertKey alertKey(std::string_view input, std::size_t buttons) {
    if (input.empty())
        return {};
    if (input.front() == '\x1b')
        return input.size() == 1 ? AlertKey{AlertKey::Kind::dismissed, 0} : AlertKey{};
    if (input.size() != 1)
        return {};
    const char c = input.front();
    if (c == '\r' || c == '\n')
        return {AlertKey::Kind::chosen, 0};
    if (c >= '1' && c <= '9') {
        const auto index = static_cast<std::size_t>(c - '1');
        if (index < std::max<std::size_t>(buttons, 1))
            return {AlertKey::Kind::chosen, index};
    }
    return {};
}

}  // namespace platform::linux_backend
