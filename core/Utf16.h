// The UTF-16 surrogate rules that the text conversions share: which units are
// halves of a pair, and how a character beyond U+FFFF is split into a pair
// and joined again.
#pragma once

#include <cstdint>

constexpr bool IsHighSurrogate(uint32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
constexpr bool IsLowSurrogate(uint32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// The character of the pair `high`, `low` (a high and a low surrogate).
constexpr char32_t JoinSurrogates(char16_t high, char16_t low) {
    return 0x10000 + ((static_cast<char32_t>(high) - 0xD800) << 10) + (static_cast<char32_t>(low) - 0xDC00);
}

// The pair of `character`, which lies above U+FFFF and at most U+10FFFF.
inline void SplitIntoSurrogates(char32_t character, char16_t pair[2]) {
    const char32_t offset = character - 0x10000;
    pair[0] = static_cast<char16_t>(0xD800 + (offset >> 10));
    pair[1] = static_cast<char16_t>(0xDC00 + (offset & 0x3FF));
}
