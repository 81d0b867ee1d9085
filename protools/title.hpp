#pragma once

#include <string>
#include <string_view>

namespace protools {

// The form in which Pro Tools titles and element names are compared: lowercased, and only the
// letters kept (of any script). "Loop  Record..." gives "looprecord", "Timecode 2" "timecode".
std::string normalisedTitle(std::string_view text);

}  // namespace protools
