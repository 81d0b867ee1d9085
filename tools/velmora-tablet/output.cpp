#include "output.hpp"

#include <cstdio>

namespace tablet {
namespace {

void stamped(std::FILE* stream, std::chrono::steady_clock::time_point start,
             std::string_view text) {
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    std::fprintf(stream, "[%4lld.%03lld] %.*s\n", static_cast<long long>(elapsed.count() / 1000),
                 static_cast<long long>(elapsed.count() % 1000), static_cast<int>(text.size()),
                 text.data());
    std::fflush(stream);
}

}  // namespace

void Output::line(std::string_view text) {
    stamped(stdout, start_, text);
}

void Output::error(std::string_view text) {
    stamped(stderr, start_, text);
}

}  // namespace tablet
