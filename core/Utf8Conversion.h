// Conversions between WideString (UTF-16) and UTF-8 bytes that do not depend
// on the process locale: the language tables hold UTF-8, and the toolkit
// takes UTF-8 whatever the locale says.
#pragma once

#include "core/WideString.h"

// Both functions are pure, keep no state and may run on any thread. A zero
// unit or a NUL byte ends the text, as everywhere else.

// The UTF-16 text of the UTF-8 bytes `source`. A character above U+FFFF
// becomes a surrogate pair. Every byte that does not begin a valid, shortest
// form sequence (a stray continuation byte, a cut-off or overlong sequence,
// an encoded surrogate, a value above U+10FFFF) gives one U+FFFD, so the
// result is never shorter than the valid text around such a byte.
WideString Utf8ToWide(const NarrowString& source);

// The UTF-8 bytes of `source`, always valid UTF-8: a surrogate pair becomes
// one four-byte character, and a surrogate unit without its partner becomes
// U+FFFD.
NarrowString WideToUtf8(const WideString& source);
