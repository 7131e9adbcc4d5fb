/*
 * Converts between UTF-16 WideString and UTF-8 NarrowString by hand, with no locale involved.
 * Utf8ToWide finds the text's end at the first NUL byte, then calls DecodeOne repeatedly; each
 * call advances the shared index past one character, or past a single bad byte, which becomes
 * U+FFFD. Values above U+FFFF are split into surrogate pairs with the Utf16.h helpers. WideToUtf8
 * finds the end at the first zero unit, joins valid pairs, replaces lone halves, and passes each
 * value to AppendUtf8.
 */
#include "core/Utf8Conversion.h"

#include <cstdint>

#include "core/Utf16.h"

namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool IsContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Decodes the character that starts at `text[i]` and moves `i` past it; an
// invalid start moves `i` by one byte and gives U+FFFD.
char32_t DecodeOne(const unsigned char* text, uint64_t length, uint64_t& i) {
    const unsigned char lead = text[i];
    if (lead < 0x80) {
        ++i;
        return lead;
    }
    uint64_t extra = 0;
    char32_t value = 0;
    char32_t smallest = 0;
    if ((lead & 0xE0) == 0xC0) {
        extra = 1;
        value = lead & 0x1F;
        smallest = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        extra = 2;
        value = lead & 0x0F;
        smallest = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        extra = 3;
        value = lead & 0x07;
        smallest = 0x10000;
    } else {
        ++i;
        return kReplacement;
    }
    // At least `extra` bytes must follow the lead byte; for example, i = 3, length = 5, extra = 2
    // leaves only one byte after the lead, so the sequence is cut off.
    if (length - i <= extra) {
        ++i;
        return kReplacement;
    }
    for (uint64_t k = 1; k <= extra; ++k) {
        // Only the lead byte is consumed, so the byte that broke the sequence is decoded again as
        // a possible start of its own.
        if (!IsContinuation(text[i + k])) {
            ++i;
            return kReplacement;
        }
        value = (value << 6) | (text[i + k] & 0x3F);
    }
    // `smallest` rejects overlong forms: C0 80 gives 0, below 0x80. F4 90 80 80 gives 0x110000,
    // above the limit.
    if (value < smallest || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        ++i;
        return kReplacement;
    }
    i += extra + 1;
    return value;
}

// Takes a value of at most U+10FFFF that is not a surrogate; every caller passes one. For example,
// U+20AC gives E2 82 AC.
void AppendUtf8(NarrowString& out, char32_t c) {
    char bytes[4];
    uint64_t n = 0;
    if (c < 0x80) {
        bytes[n++] = static_cast<char>(c);
    } else if (c < 0x800) {
        bytes[n++] = static_cast<char>(0xC0 | (c >> 6));
        bytes[n++] = static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        bytes[n++] = static_cast<char>(0xE0 | (c >> 12));
        bytes[n++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        bytes[n++] = static_cast<char>(0x80 | (c & 0x3F));
    } else {
        bytes[n++] = static_cast<char>(0xF0 | (c >> 18));
        bytes[n++] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        bytes[n++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        bytes[n++] = static_cast<char>(0x80 | (c & 0x3F));
    }
    out.Append(bytes, n);
}

}  // namespace

WideString Utf8ToWide(const NarrowString& source) {
    const auto* text = reinterpret_cast<const unsigned char*>(source.Data());
    uint64_t length = 0;
    // Bytes after the first NUL are ignored, and DecodeOne checks against this shorter length.
    while (length < source.Length() && text[length] != 0) {
        ++length;
    }
    WideString result;
    for (uint64_t i = 0; i < length;) {
        const char32_t c = DecodeOne(text, length, i);
        if (c < 0x10000) {
            const char16_t unit = static_cast<char16_t>(c);
            result.Append(&unit, 1);
        } else {
            char16_t pair[2];
            SplitIntoSurrogates(c, pair);
            result.Append(pair, 2);
        }
    }
    return result;
}

NarrowString WideToUtf8(const WideString& source) {
    const char16_t* units = source.Data();
    uint64_t length = 0;
    while (length < source.Length() && units[length] != 0) {
        ++length;
    }
    NarrowString result;
    for (uint64_t i = 0; i < length; ++i) {
        const char16_t unit = units[i];
        // The `i + 1 < length` test keeps a high surrogate in the last unit from being paired with
        // the terminating 0.
        if (IsHighSurrogate(unit) && i + 1 < length && IsLowSurrogate(units[i + 1])) {
            AppendUtf8(result, JoinSurrogates(unit, units[i + 1]));
            ++i;
        } else if (IsHighSurrogate(unit) || IsLowSurrogate(unit)) {
            AppendUtf8(result, kReplacement);
        } else {
            AppendUtf8(result, unit);
        }
    }
    return result;
}
