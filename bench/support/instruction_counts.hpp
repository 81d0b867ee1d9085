#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace bench {

// Figure 6: instructions per frame of one relay_instructions mode, counted by callgrind in its
// measured run only; nothing when valgrind or the program is missing or the run failed.
std::optional<double> instructionsPerFrame(const std::string& program, const std::string& mode,
                                           std::size_t frames);

}  // namespace bench
