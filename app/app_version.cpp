#include "app/app_version.hpp"

namespace app {

std::string appVersionFrom(const platform::Result<platform::PropertyList>& infoDictionary) {
    if (!infoDictionary)
        return "?";
    const platform::PropertyList* value = infoDictionary.value().find("CFBundleShortVersionString");
    if (value == nullptr || value->string() == nullptr)
        return "?";
    return *value->string();
}

}  // namespace app
