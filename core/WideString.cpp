/*
 * Builds new strings from WideString and NarrowString, and from NUL-terminated unit arrays:
 * concatenation, construction, decimal formatting and parsing. Each Concat variant measures both
 * sides and hands them to one Concat template. FormatIntegerRadix writes digits right to left into
 * a local buffer, then swaps the finished text into the target.
 */
#include "core/WideString.h"

namespace {

// Builds left + right in a result allocated once at its exact size: inline
// when it fits, else a heap block with room for exactly the total.
template <typename String>
String Concat(const typename String::Unit* left, uint64_t leftLength, const typename String::Unit* right,
              uint64_t rightLength) {
    String result;
    result.InitReserved(leftLength + rightLength);
    result.Append(left, leftLength);
    result.Append(right, rightLength);
    return result;
}

}  // namespace

WideString ConcatWide(const WideString& left, const WideString& right) {
    return Concat<WideString>(left.Data(), left.Length(), right.Data(), right.Length());
}

WideString ConcatWideChars(const WideString& left, const char16_t* right) {
    return Concat<WideString>(left.Data(), left.Length(), right, core_detail::TextLength(right));
}

WideString ConcatCharsWide(const char16_t* left, const WideString& right) {
    return Concat<WideString>(left, core_detail::TextLength(left), right.Data(), right.Length());
}

NarrowString ConcatNarrow(const NarrowString& left, const NarrowString& right) {
    return Concat<NarrowString>(left.Data(), left.Length(), right.Data(), right.Length());
}

NarrowString ConcatCharsNarrow(const char* left, const NarrowString& right) {
    return Concat<NarrowString>(left, core_detail::TextLength(left), right.Data(), right.Length());
}

NarrowString ConcatNarrowChars(const NarrowString& left, const char* right) {
    return Concat<NarrowString>(left.Data(), left.Length(), right, core_detail::TextLength(right));
}

WideString MakeWideString(const char16_t* text) {
    WideString result;
    result.Assign(text, core_detail::TextLength(text));
    return result;
}

NarrowString MakeNarrowString(const char* text) {
    NarrowString result;
    result.Assign(text, core_detail::TextLength(text));
    return result;
}

void FormatIntegerRadix(int32_t value, WideString& target, uint32_t radix) {
    // Every caller passes 10; any radix outside 2 to 36 is read as 10.
    if (radix < 2 || radix > 36) radix = 10;
    // For any radix except 10, a negative value is formatted from its two's-complement bits; for
    // example, -1 in radix 16 gives "ffffffff".
    bool negative = value < 0 && radix == 10;
    // Subtracting in unsigned arithmetic avoids overflow for INT32_MIN: -2147483648 gives a
    // magnitude of 2147483648.
    uint32_t magnitude = negative ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);

    // The longest output is 32 binary digits, so 96 units always leave room for the sign.
    char16_t digits[96];
    char16_t* first = digits + 96;
    // A do-while loop makes a value of 0 still produce the digit "0".
    do {
        uint32_t d = magnitude % radix;
        magnitude /= radix;
        *--first = static_cast<char16_t>(d < 10 ? u'0' + d : u'a' + (d - 10));
    } while (magnitude != 0);
    if (negative) *--first = u'-';

    WideString text;
    text.Assign(first, static_cast<uint64_t>(digits + 96 - first));
    // The swap replaces whatever `target` held; its old text is released when `text` is destroyed.
    target.Swap(text);
}

WideString IntToWideString(int32_t value, int32_t radix) {
    WideString result;
    FormatIntegerRadix(value, result, static_cast<uint32_t>(radix));
    return result;
}

uint64_t ParseLeadingUInt(const WideString& s) {
    uint64_t value = 0;
    // The loop stops at the first non-digit. The 0 unit after every text ends it on an empty
    // string, so "42abc" gives 42 and "" gives 0.
    for (const char16_t* p = s.Data(); *p >= u'0' && *p <= u'9'; ++p) value = value * 10 + (*p - u'0');
    return value;
}
