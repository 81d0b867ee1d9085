#include "platform/linux/avahi/computer_name.hpp"

#include <limits.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "platform/utf8_sequence.hpp"

namespace platform::linux_backend {
namespace {

// Undoes shell quoting as systemd writes it: '...' literally, "..." and bare words with
// backslash escapes.
std::string unquote(std::string_view value) {
    std::string out;
    char quote = 0;
    for (std::size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        if (quote == '\'') {
            if (c == '\'') {
                quote = 0;
            } else {
                out += c;
            }
        } else if (c == '\\' && i + 1 < value.size()) {
            out += value[++i];
        } else if (quote == '"' && c == '"') {
            quote = 0;
        } else if (quote == 0 && (c == '"' || c == '\'')) {
            quote = c;
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace

std::optional<std::string> prettyHostnameFrom(std::string_view machineInfo) {
    constexpr std::string_view key = "PRETTY_HOSTNAME=";
    std::optional<std::string> found;
    std::size_t start = 0;
    while (start <= machineInfo.size()) {
        std::size_t end = machineInfo.find('\n', start);
        if (end == std::string_view::npos)
            end = machineInfo.size();
        std::string_view line = machineInfo.substr(start, end - start);
        if (line.substr(0, key.size()) == key)
            found = unquote(line.substr(key.size()));
        start = end + 1;
    }
    if (found && found->empty())
        return std::nullopt;
    return found;
}

std::optional<std::string> computerName(const std::string& machineInfoPath) {
    std::ifstream file(machineInfoPath);
    if (file) {
        std::stringstream text;
        text << file.rdbuf();
        if (auto pretty = prettyHostnameFrom(text.str()))
            return decodeUtf8Lossy(*pretty);
    }
    char host[HOST_NAME_MAX + 1] = {};
    if (gethostname(host, sizeof host - 1) == 0 && host[0] != '\0')
        return decodeUtf8Lossy(std::string_view(host));
    return std::nullopt;
}

}  // namespace platform::linux_backend
