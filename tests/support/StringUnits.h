// The system's string types made from, and read back as, their raw code units
// and bytes, with no conversion: for tests that must say exactly which units
// or bytes a text holds.
#pragma once

#include <string>

#include "core/WideString.h"

namespace testing_support {

inline WideString WideUnits(const std::u16string& units) {
    WideString text;
    text.Assign(units.data(), units.size());
    return text;
}

inline NarrowString NarrowBytes(const std::string& bytes) {
    NarrowString text;
    text.Assign(bytes.data(), bytes.size());
    return text;
}

inline std::u16string Units(const WideString& text) { return std::u16string(text.Data(), text.Length()); }
inline std::string Bytes(const NarrowString& text) { return std::string(text.Data(), text.Length()); }

}  // namespace testing_support
