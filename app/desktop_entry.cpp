#include "app/desktop_entry.hpp"

#include <set>

namespace app {
namespace {

// Characters that keep their meaning inside a quoted Exec argument unless escaped.
bool needsEscapeInQuotes(char c) {
    return c == '"' || c == '`' || c == '$' || c == '\\';
}

// The escapes of a string value: \s \n \t \r \\.
std::string escapeValue(std::string_view text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::optional<std::string> unescapeValue(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out += text[i];
            continue;
        }
        if (++i == text.size())
            return std::nullopt;
        switch (text[i]) {
            case 's':
                out += ' ';
                break;
            case 'n':
                out += '\n';
                break;
            case 't':
                out += '\t';
                break;
            case 'r':
                out += '\r';
                break;
            case '\\':
                out += '\\';
                break;
            default:
                // Other escapes belong to the Exec quoting below this level; keep them.
                out += '\\';
                out += text[i];
        }
    }
    return out;
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
        text.remove_suffix(1);
    return text;
}

}  // namespace

std::string desktopStringValue(std::string_view text) {
    return escapeValue(text);
}

std::string desktopExecValue(const std::vector<std::string>& arguments) {
    std::string exec;
    for (const auto& argument : arguments) {
        if (!exec.empty())
            exec += ' ';
        exec += '"';
        for (const char c : argument) {
            if (needsEscapeInQuotes(c))
                exec += '\\';
            if (c == '%')
                exec += '%';
            exec += c;
        }
        exec += '"';
    }
    return escapeValue(exec);
}

std::optional<std::vector<std::string>> desktopExecArguments(std::string_view value) {
    const auto exec = unescapeValue(value);
    if (!exec)
        return std::nullopt;
    std::vector<std::string> arguments;
    const std::string& text = *exec;
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] == ' ') {
            ++i;
            continue;
        }
        std::string argument;
        if (text[i] == '"') {
            ++i;
            bool closed = false;
            while (i < text.size()) {
                const char c = text[i++];
                if (c == '"') {
                    closed = true;
                    break;
                }
                if (c == '\\') {
                    if (i == text.size() || !needsEscapeInQuotes(text[i]))
                        return std::nullopt;
                    argument += text[i++];
                } else if (c == '%' && i < text.size() && text[i] == '%') {
                    argument += '%';
                    ++i;
                } else {
                    argument += c;
                }
            }
            if (!closed || (i < text.size() && text[i] != ' '))
                return std::nullopt;
        } else {
            while (i < text.size() && text[i] != ' ') {
                const char c = text[i++];
                if (c == '"')
                    return std::nullopt;
                if (c == '%' && i < text.size() && text[i] == '%')
                    ++i;
                argument += c;
            }
        }
        arguments.push_back(std::move(argument));
    }
    return arguments;
}

std::optional<std::string> desktopEntryValue(std::string_view contents, std::string_view key) {
    std::optional<std::string> found;
    bool seenEntryGroup = false;
    bool inEntryGroup = false;
    std::set<std::string, std::less<>> keysInGroup;
    while (!contents.empty()) {
        const auto end = contents.find('\n');
        std::string_view line = trimmed(contents.substr(0, end));
        contents.remove_prefix(end == std::string_view::npos ? contents.size() : end + 1);
        if (line.empty() || line.front() == '#')
            continue;
        if (line.front() == '[') {
            if (line.back() != ']')
                return std::nullopt;
            const std::string_view group = line.substr(1, line.size() - 2);
            // The entry's own group comes first; a second one is not well-formed.
            if (group == "Desktop Entry" && seenEntryGroup)
                return std::nullopt;
            inEntryGroup = group == "Desktop Entry";
            seenEntryGroup = seenEntryGroup || inEntryGroup;
            keysInGroup.clear();
            continue;
        }
        const auto equals = line.find('=');
        if (equals == std::string_view::npos || !seenEntryGroup)
            return std::nullopt;
        const std::string_view name = trimmed(line.substr(0, equals));
        if (name.empty() || !keysInGroup.emplace(name).second)
            return std::nullopt;
        if (inEntryGroup && name == key)
            found = std::string(trimmed(line.substr(equals + 1)));
    }
    return seenEntryGroup ? found : std::nullopt;
}

}  // namespace app
