// Any bytes as a property-list file. Besides crashes, undefined behaviour and runaway
// recursion, checks that whatever reads also writes back to a document that reads as the same
// value (compared through its written form, since a NaN real is not equal to itself).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/property_list.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view xml(reinterpret_cast<const char*>(data), size);
    const auto parsed = platform::parsePropertyList(xml);
    if (!parsed) {
        if (parsed.fail().reason != "malformed")
            std::abort();
        return 0;
    }
    const std::string written = platform::formatPropertyList(parsed.value());
    const auto reread = platform::parsePropertyList(written);
    if (!reread)
        std::abort();
    if (platform::formatPropertyList(reread.value()) != written)
        std::abort();
    return 0;
}
