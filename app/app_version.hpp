#pragma once

#include <string>

#include "platform/property_list.hpp"
#include "platform/result.hpp"

namespace app {

// The bundle's "CFBundleShortVersionString" when the information dictionary has it as text;
// "?" in every other case.
std::string appVersionFrom(const platform::Result<platform::PropertyList>& infoDictionary);

}  // namespace app
