// Conversions between the test's std::string texts and the system's string
// types, through the process locale as the code under test does it.
#pragma once

#include <string>

#include "core/TextConversion.h"
#include "core/WideString.h"

namespace testing_support {

inline WideString Wide(const std::string& text) { return NarrowToWide(MakeNarrowString(text.c_str())); }
inline std::string Narrow(const WideString& text) { return WideToNarrow(text).Data(); }

// `before`, one zero unit, then `after`: a damaged path, such as a launcher
// file can hold, whose part before the zero names some other file.
inline WideString WideWithZeroUnit(const std::string& before, const std::string& after) {
    WideString text = Wide(before);
    text.Append(u"\0", 1);
    const WideString tail = Wide(after);
    text.Append(tail.Data(), tail.Length());
    return text;
}

}  // namespace testing_support
