// Conversions between WideString and NarrowString under the process locale,
// case-insensitive comparison, and a stream open that takes 16-bit texts.
#pragma once

#include <cstdint>
#include <cstdio>

#include "core/WideString.h"

// Mapping: one multibyte character becomes one 16-bit unit and back; no
// surrogate pairs are built or read. A character above U+FFFF keeps only its
// low 16 bits (U+1F600 becomes 0xF600); a lone surrogate unit has no encoding
// in a UTF-8 locale. A NUL byte or a zero unit ends the text in both
// directions. The locale is the process's LC_CTYPE, which start-up sets once;
// nothing here calls setlocale, and everything here may run on any thread.
//
// Errors: a text that the locale cannot convert gives the empty string (the
// callers treat it as an empty path, key or label); an allocation that cannot
// be made raises std::bad_alloc, and so does a text longer than a signed
// 32-bit count can describe.

// The text that the locale decodes `source` to; empty when it cannot.
WideString NarrowToWide(const NarrowString& source);
// The bytes that the locale encodes `source` to; empty when it cannot.
NarrowString WideToNarrow(const WideString& source);

// Decodes at most `sourceLength` bytes of `source` (a NUL byte ends it
// earlier) and stores the first min(count, capacity) units into
// `destination`, without a terminating unit. Returns the number of characters
// of the whole source (also when it exceeds `capacity`), 0 for an empty or
// negative-length source, and -1, storing nothing, when the bytes hold an
// invalid sequence or end inside a character. It never reads past
// `sourceLength` bytes. The two leading values are accepted and ignored.
int32_t MultiByteToWide(uint32_t reserved0, uint32_t reserved1, const char* source,
                        int32_t sourceLength, char16_t* destination, int32_t capacity);

// Encodes at most `sourceLength` units of `source` (a zero unit ends it
// earlier). Returns the number of bytes of the whole encoding, 0 for an empty
// or negative-length text, and -1, storing nothing, when some unit has no
// encoding in the locale. Otherwise zero-fills `capacity` bytes of
// `destination` and stores the whole characters that fit in them. The two
// leading values are accepted and ignored.
int32_t WideToMultiByte(uint32_t reserved0, uint32_t reserved1, const char16_t* source,
                        int32_t sourceLength, char* destination, int32_t capacity);

// strcasecmp of the two narrow forms: negative when a orders before b, 0 when
// they are equal ignoring case, positive otherwise. Only the letters that the
// locale folds byte by byte (A to Z in a UTF-8 locale) compare equal across
// case; a text that cannot be converted compares as the empty text.
int32_t CompareNoCase(const WideString& a, const WideString& b);

// fopen of the narrow forms of two NUL-terminated 16-bit texts; the mode goes
// to fopen unchanged. Null when fopen fails, with its errno left in place.
FILE* OpenFileWide(const char16_t* path, const char16_t* mode);
