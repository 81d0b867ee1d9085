#include "bridge/tablet_name.hpp"

#include "bridge/utf8.hpp"
#include "platform/text_limit.hpp"

namespace bridge {

std::string tabletName(std::span<const std::uint8_t> payload) {
    return platform::shortenedByGrapheme(decodeUtf8Lossy(payload), maxTabletNameCharacters,
                                         maxTabletNameBytes);
}

}  // namespace bridge
