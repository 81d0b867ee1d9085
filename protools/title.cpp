#include "protools/title.hpp"

#include "platform/unicode_letters.hpp"

namespace protools {

std::string normalisedTitle(std::string_view text) {
    return platform::lowercaseLetters(text);
}

}  // namespace protools
