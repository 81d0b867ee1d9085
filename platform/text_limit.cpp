#include "platform/text_limit.hpp"

#include <unicode/ubrk.h>
#include <unicode/utext.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <memory>
#include <optional>

namespace platform {
namespace {

constexpr std::string_view ellipsis = "…";

bool isContinuation(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// How many bytes the first `maxCharacters` code points of `text` take, stopping before one that
// would pass `maxBytes`.
std::size_t codePointPrefix(std::string_view text, std::size_t maxCharacters,
                            std::size_t maxBytes) {
    std::size_t characters = 0;
    std::size_t i = 0;
    while (i < text.size() && characters < maxCharacters) {
        std::size_t next = i + 1;
        while (next < text.size() && isContinuation(text[next]))
            ++next;
        if (next > maxBytes)
            break;
        i = next;
        ++characters;
    }
    return i;
}

struct CloseBreakIterator {
    void operator()(UBreakIterator* iterator) const { ubrk_close(iterator); }
};
struct CloseText {
    void operator()(UText* text) const { utext_close(text); }
};

// How many bytes the first `maxCharacters` grapheme clusters of `text` take, stopping before one
// that would pass `maxBytes`; nothing when ICU cannot say.
std::optional<std::size_t> graphemePrefix(std::string_view text, std::size_t maxCharacters,
                                          std::size_t maxBytes) {
    // ICU indexes with 32 bits; a name is far shorter, and nothing past maxBytes is kept.
    const auto length = static_cast<std::int64_t>(std::min<std::size_t>(text.size(), INT32_MAX));
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UText, CloseText> utf8(utext_openUTF8(nullptr, text.data(), length, &status));
    std::unique_ptr<UBreakIterator, CloseBreakIterator> graphemes(
        ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &status));
    if (U_FAILURE(status))
        return std::nullopt;
    ubrk_setUText(graphemes.get(), utf8.get(), &status);
    if (U_FAILURE(status))
        return std::nullopt;
    std::size_t end = 0;
    std::size_t characters = 0;
    // The iterator looks no further than the end of the next cluster, so a long text costs only
    // what is kept.
    for (std::int32_t next = ubrk_next(graphemes.get());
         next != UBRK_DONE && characters < maxCharacters; next = ubrk_next(graphemes.get())) {
        if (static_cast<std::size_t>(next) > maxBytes)
            break;
        end = static_cast<std::size_t>(next);
        ++characters;
    }
    return end;
}

}  // namespace

std::string shortened(std::string_view text, std::size_t limit) {
    std::size_t characters = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Continuation bytes belong to the character before them.
        if (isContinuation(text[i]))
            continue;
        if (characters == limit)
            return std::string(text.substr(0, i)) + std::string(ellipsis);
        ++characters;
    }
    return std::string(text);
}

std::string shortenedByGrapheme(std::string_view text, std::size_t maxCharacters,
                                std::size_t maxBytes) {
    // Every character takes at least one byte.
    if (text.size() <= std::min(maxCharacters, maxBytes))
        return std::string(text);
    // Without ICU's rules, code points are the next best thing.
    const auto graphemes = graphemePrefix(text, maxCharacters, maxBytes);
    std::size_t end = graphemes ? *graphemes : codePointPrefix(text, maxCharacters, maxBytes);
    if (end == text.size())
        return std::string(text);
    // A first character longer than maxBytes on its own: keep the code points that fit.
    if (end == 0 && maxCharacters > 0)
        end = codePointPrefix(text, maxBytes, maxBytes);
    return std::string(text.substr(0, end)) + std::string(ellipsis);
}

}  // namespace platform
