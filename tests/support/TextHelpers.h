// Conversions between the test's std::string texts and the system's string
// types, through the process locale as the code under test does it.
#pragma once

#include <string>

#include "core/TextConversion.h"
#include "core/WideString.h"

namespace testing_support {

inline WideString Wide(const std::string& text) { return NarrowToWide(MakeNarrowString(text.c_str())); }
inline std::string Narrow(const WideString& text) { return WideToNarrow(text).Data(); }

}  // namespace testing_support
