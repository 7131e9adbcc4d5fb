// Conversions between WideString and NarrowString under the process locale,
// case-insensitive comparison, and a stream open that takes 16-bit texts.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "core/WideString.h"

// Mapping. The conversions never lose a byte, so that a path or a record
// read from disk is written back exactly, whatever the locale:
//   - a character that the locale decodes becomes one 16-bit unit, or a
//     UTF-16 surrogate pair when it lies above U+FFFF (wchar_t is 32-bit);
//   - a byte 0x80..0xFF that the locale cannot decode (an invalid sequence,
//     or one cut off by the end of the text) becomes the reserved unit
//     U+DC80..U+DCFF (0xDC00 + the byte): a lone low surrogate, which decoded
//     text never holds otherwise;
//   - on encoding, a surrogate pair becomes its one character, and a lone
//     unit U+DC80..U+DCFF becomes its byte again.
// So WideToNarrow(NarrowToWide(bytes)) gives the bytes back, and it never
// fails for a text that came from NarrowToWide. A NUL byte ends the text that
// NarrowToWide decodes. The locale is the process's LC_CTYPE, which start-up
// sets once (to a UTF-8 locale where the environment gives the C locale);
// nothing here calls setlocale, and everything here may run on any thread.
//
// Errors: a text holding a character that the locale cannot encode and that
// did not come from a byte (for example U+00DF under the C locale, or a lone
// surrogate outside the reserved range) gives the empty string: a guessed
// byte form would name another file than the one meant. For the same reason
// WideToNarrow, which makes every name that reaches the system, gives the
// empty string for a text holding a zero unit anywhere: the bytes before the
// zero would name another file. An allocation that cannot be made raises
// std::bad_alloc, and so does a text longer than a signed 32-bit count can
// describe.

// The reserved unit that keeps `byte` (0x80..0xFF) where it cannot be
// decoded: 0xDC00 + the byte. A byte below 0x80 is its own unit.
char16_t ReservedUnitForByte(unsigned char byte);

// The text that the locale decodes `source` to (see the mapping above).
WideString NarrowToWide(const NarrowString& source);
// The bytes that the locale encodes `source` to; empty when it cannot, or
// when `source` holds a zero unit. Every path goes to the system through it.
NarrowString WideToNarrow(const WideString& source);

// Decodes at most `sourceLength` bytes of `source` (a NUL byte ends it
// earlier) as NarrowToWide does and stores the first min(count, capacity)
// units into `destination`, without a terminating unit. Returns the number of
// units of the whole source (also when it exceeds `capacity`), 0 for an empty
// or negative-length source. It never reads past `sourceLength` bytes. The
// two leading values are accepted and ignored.
int32_t MultiByteToWide(uint32_t reserved0, uint32_t reserved1, const char* source,
                        int32_t sourceLength, char16_t* destination, int32_t capacity);

// Encodes at most `sourceLength` units of `source` as WideToNarrow does,
// except that a zero unit ends the text earlier. Returns the number of bytes
// of the whole encoding, 0 for an empty or negative-length text, and -1,
// storing nothing, when some character has no encoding in the locale.
// Otherwise zero-fills `capacity` bytes of `destination` and stores the whole
// characters that fit in them. The two leading values are accepted and
// ignored.
int32_t WideToMultiByte(uint32_t reserved0, uint32_t reserved1, const char16_t* source,
                        int32_t sourceLength, char* destination, int32_t capacity);

// Encodes the whole of `source`, a zero unit becoming a NUL byte like any
// other character, and stores the bytes in `out`. Returns false, leaving
// `out` as it was, when some character has no encoding in the locale. For the
// writers of text files, whose records may hold NUL bytes.
[[nodiscard]] bool EncodeWholeText(const WideString& source, NarrowString& out);

// Decodes a byte stream that arrives in pieces, as NarrowToWide decodes a
// text, except that a NUL byte is an ordinary character (the unit 0). The
// bytes of a character that the end of a piece cuts are held back and
// decoded with the next piece, so that the character arrives whole.
class StreamDecoder {
public:
    // Units that one piece of `count` bytes can give at most.
    static constexpr size_t MaxUnits(size_t count) { return count + MB_LEN_MAX; }

    // Decodes `bytes` into `units`, which has room for MaxUnits(count) units;
    // returns the number of units stored.
    size_t Decode(const char* bytes, size_t count, char16_t* units);
    // Ends the stream: the bytes still held back (a character cut off by the
    // end of the stream) become their reserved units. Returns the number of
    // units stored; `units` has room for MaxUnits(0).
    size_t Finish(char16_t* units);

private:
    char held_[MB_LEN_MAX] = {};
    size_t heldCount_ = 0;
};

// Compares the two texts ignoring case: negative when a orders before b, 0
// when they are equal, positive otherwise. The bytes compared are NoCaseKey's,
// as unsigned values; a text that is a prefix of the other orders first. For
// texts without zero units this is strcasecmp of the narrow forms. Only the
// letters that the locale folds byte by byte (A to Z in a UTF-8 locale)
// compare equal across case; a text that cannot be encoded compares as the
// empty text.
int32_t CompareNoCase(const WideString& a, const WideString& b);

// The bytes that CompareNoCase compares: the whole text encoded as
// EncodeWholeText does, each byte folded by the locale's single-byte
// lower-case mapping; empty when the text cannot be encoded. Two texts are
// equal under CompareNoCase exactly when their keys are equal, so the keys
// can index a collection that must find equal texts fast.
NarrowString NoCaseKey(const WideString& text);

// fopen of the narrow forms of two NUL-terminated 16-bit texts; the mode goes
// to fopen unchanged. Null when fopen fails, with its errno left in place.
FILE* OpenFileWide(const char16_t* path, const char16_t* mode);
